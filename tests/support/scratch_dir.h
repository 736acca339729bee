// The tests' scratch directories: each one a directory of its own, made
// fresh for a test and removed with everything in it afterwards.
#ifndef KADE_TESTS_SUPPORT_SCRATCH_DIR_H_
#define KADE_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <sys/types.h>

#include <string>

#include "tools/database_writer.h"

namespace kadetest {

// A directory of its own below the system's temporary directory (or below
// root), with a short upper-case name (/tmp/KXXXXXX) so that the program's
// upper-cased paths spell it exactly; removed with everything in it when
// destroyed.
class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::string& root);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The host path of rel ("DB/BBS.PRM") below the scratch directory.
  std::string hostPath(const std::string& rel) const;
  // Creates the directory rel and its parents.
  void makeDir(const std::string& rel) const;
  void write(const std::string& rel, const dbwriter::Bytes& bytes) const;
  void write(const std::string& rel, const std::string& text) const;
  // Writes text to rel and gives the file mode; gives its host path.
  std::string writeWithMode(const std::string& rel, const std::string& text, mode_t mode) const;

 private:
  std::string path_;
};

// The system's temporary directory, when its name is short enough to leave
// the program's path fields room; /tmp otherwise.
std::string temporaryRoot();

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_SCRATCH_DIR_H_
