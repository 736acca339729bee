// Paths as DOS, OS/2 and Windows read them, end to end on every build: each
// form of tests/support/path_forms.h as the task directory, the directory of the
// parameter file and a download directory, a stored name with a trailing
// dot, and names that are devices (tests/support/compared_cases.h has the cases,
// which KAD.COM and KADE.EXE run as well).
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/compared_cases.h"
#include "tests/support/program_runner.h"

namespace kadetest {
namespace {

class PathCaseTest : public ::testing::TestWithParam<std::tuple<Build, size_t>> {};

TEST_P(PathCaseTest, ReadsThePathAsTheSystemsDo) {
  const PathCase c = pathCases()[std::get<1>(GetParam())];
  ProgramFixture kade(std::get<0>(GetParam()));
  c.setUp(&kade);
  kade.expectRun(c.args, c.expectedOut(kade), c.expectedCode(kade.build()));
  if (c.expectedDat != nullptr) {
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), c.expectedDat(kade.build())));
  }
  if (!c.keptFile.empty()) {
    EXPECT_EQ(access(kade.scratch().hostPath(c.keptFile).c_str(), F_OK), 0) << c.keptFile;
  }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Build, size_t>>& info) {
  return pathCases()[std::get<1>(info.param)].name + "_" +
         buildInfo(std::get<0>(info.param)).testName;
}

INSTANTIATE_TEST_SUITE_P(Cases, PathCaseTest,
                         ::testing::Combine(::testing::ValuesIn(allBuilds()),
                                            ::testing::Range<size_t>(0, pathCases().size())),
                         caseName);

}  // namespace
}  // namespace kadetest
