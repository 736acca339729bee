// Arguments quoted for an OS/2 command line, so that the split of the
// Microsoft C start-up code (platform/os2/os2_arguments.h) gives each one back
// as it was: an argument that is empty or holds a blank or a tab is put in
// quotes; a double quote becomes \" with the backslashes before it doubled,
// and so do the backslashes before the closing quote. The tests' LX loader
// hands KADE.EXE its arguments this way.
#ifndef KADE_TESTS_SUPPORT_OS2_QUOTING_H_
#define KADE_TESTS_SUPPORT_OS2_QUOTING_H_

#include <string>

namespace kadetest {

std::string quoteOs2Argument(const std::string& argument);

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_OS2_QUOTING_H_
