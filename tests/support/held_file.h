// A file held by another process, as another writer on the system holds it:
// open for reading and writing with whole-file locks, in a child process of
// the tests' own, until the holder is destroyed.
#ifndef KADE_TESTS_SUPPORT_HELD_FILE_H_
#define KADE_TESTS_SUPPORT_HELD_FILE_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace kadetest {

// The locks a holder takes: an exclusive flock(2) lock, an open-file-
// description write lock on the whole file (F_OFD_SETLK), or both.
enum class FileLock : uint8_t { kFlock, kWriteLock, kBoth };

class HeldFile {
 public:
  HeldFile(const std::string& path, FileLock locks);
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
