#include "tests/support/path_forms.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kadetest {
namespace {

// Directories below root that make a directory path of 63 characters with
// root and the closing separator, in parts of at most 8 letters.
std::string longDirectory(const std::string& root, char separator) {
  size_t need = 63 - root.size() - 1;
  std::string rel;
  char letter = 'A';
  auto part = [&](size_t length) {
    rel.append(length, letter++);
    need -= length;
  };
  while (need > 9) {
    part(8);
    rel += separator;
    --need;
  }
  if (need == 9) {
    part(4);
    rel += separator;
    --need;
  }
  part(need);
  return rel;
}

}  // namespace

std::vector<PathForm> pathForms(const std::string& root) {
  std::string drive = root.substr(0, 2);
  std::string rootBelowDrive = root.substr(2);
  std::string longDir = longDirectory(root, '\\');
  return {
      // The task directory of the first form, with the marker in
      // C:\RUN\DB: the case that once let a run edit a live database.
      {"DriveRelative", drive + "DB\\", "RUN/DB"},
      {"Rooted", root + "DB\\", "DB"},
      {"TrailingDot", root + "DB.\\", "DB"},
      {"ParentOfAMissingDirectory", root + "NOPE\\..\\DB\\", "DB"},
      {"DriveAlone", drive, "RUN"},
      {"DriveRelativeParent", drive + "..\\DB\\", "DB"},
      {"DotDirectory", ".\\", "RUN"},
      {"DoubledSeparators", root + "\\DB\\\\", "DB"},
      {"DriveRoot", root, ""},
      {"RootedWithoutDrive", rootBelowDrive + "DB\\", "DB", true},
      {"SixtyThreeCharacters", root + longDir + "\\", longDirectory(root, '/')},
  };
}

std::vector<std::string> pathFormDirectories(const std::string& root) {
  std::vector<std::string> directories;
  for (const PathForm& form : pathForms(root)) {
    if (std::find(directories.begin(), directories.end(), form.dosDir) == directories.end()) {
      directories.push_back(form.dosDir);
    }
  }
  return directories;
}

std::string inFormDirectory(const std::string& dosDir, const std::string& name) {
  return dosDir.empty() ? name : dosDir + "/" + name;
}

}  // namespace kadetest
