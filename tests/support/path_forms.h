// The forms of paths that DOS, OS/2 and Windows read otherwise than a host
// would: drive-relative, a trailing dot, ".." over a missing directory, "."
// and doubled separators, the drive alone and its root, a rooted path without
// a drive, and one of 63 characters. Each is given with the directory the
// systems name by it, on drive C with the working directory RUN. The host
// path tests and the end-to-end tests of every build share the table.
#ifndef KADE_TESTS_SUPPORT_PATH_FORMS_H_
#define KADE_TESTS_SUPPORT_PATH_FORMS_H_

#include <string>
#include <vector>

namespace kadetest {

struct PathForm {
  std::string name;
  std::string form;    // as the program is told it
  std::string dosDir;  // what it names, below the drive's root ("" the root), "/" between parts
  // Without a drive and beginning with a separator: on the current drive on
  // DOS, OS/2 and Windows, a host path on the Linux build.
  bool rootedWithoutDrive = false;
};

// The forms, with drive C's root spelled root ("C:\", or "C:\KXXXXXX\" for
// kade.exe, whose scratch directory lies on drive C of the Wine prefix).
std::vector<PathForm> pathForms(const std::string& root);

// Every directory that a form of pathForms(root) names (dosDir), once each.
std::vector<std::string> pathFormDirectories(const std::string& root);

// dosDir followed by name, with "/" between them.
std::string inFormDirectory(const std::string& dosDir, const std::string& name);

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_PATH_FORMS_H_
