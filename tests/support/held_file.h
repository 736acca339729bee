// A file held by another process, as another program on the system holds it:
// open (for reading and writing, unless asked otherwise) with the locks
// asked for, in a child process of the tests' own, until the holder is
// destroyed.
#ifndef KADE_TESTS_SUPPORT_HELD_FILE_H_
#define KADE_TESTS_SUPPORT_HELD_FILE_H_

#include <fcntl.h>
#include <pwd.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace kadetest {

// The locks a holder takes: an exclusive flock(2) lock, an open-file-
// description write lock on the whole file (F_OFD_SETLK), both, or none.
enum class FileLock : uint8_t { kFlock, kWriteLock, kBoth, kNone };

class HeldFile {
 public:
  // openFlags: the access of open(2) (O_RDWR, O_WRONLY, O_RDONLY); user:
  // the user and group the holder takes first (null: the tests'), as a
  // process of that user's own that its /proc entries show to the user.
  HeldFile(const std::string& path, FileLock locks, int openFlags = O_RDWR,
           const struct passwd* user = nullptr);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Whether the file was opened and every lock taken.
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_HELD_FILE_H_
