// Arguments quoted for an OS/2 command line, so that the split of an OS/2 C
// run time (platform/os2/os2_arguments.h) gives each one back as it was: an
// empty argument becomes "", a blank or a tab is quoted, a double quote
// becomes \". The tests' LX loader hands KADE.EXE its arguments this way.
#ifndef KADE_TESTS_SUPPORT_OS2_QUOTING_H_
#define KADE_TESTS_SUPPORT_OS2_QUOTING_H_

#include <string>

namespace kadetest {

std::string quoteOs2Argument(const std::string& argument);

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_OS2_QUOTING_H_
