// scripts/demo end to end over the programs already built: it ends with 0,
// shows each kade run's errorlevel, lists the sample installation before and
// after, and leaves it in the scratch directory it names.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace kadetest {
namespace {

std::string directoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The text from the first line that begins with heading up to the next
// heading of the demo.
std::string section(const std::string& out, const std::string& heading) {
  size_t begin = out.find("==== " + heading);
  if (begin == std::string::npos) return "";
  size_t end = out.find("\n==== ", begin + 1);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(DemoTest, RunsToItsEndOverTheBuiltPrograms) {
  ScratchDir scratch;
  std::string demoDir = scratch.hostPath("DEMO");
  RunRequest request;
  request.executable = std::string(KADE_SOURCE_DIR) + "/scripts/demo";
  request.args = {"--no-build", "--build-dir", directoryOf(KADE_LIST_EXE), "--dir", demoDir};
  const char* path = getenv("PATH");
  request.environment = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
  request.workingDir = scratch.path();
  request.timeoutSeconds = 60;
  RunResult result = runProgram(request);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");

  // The four runs, in order, with kade's own errorlevel line and the one the
  // shell saw.
  size_t at = 0;
  for (int code : {10, 11, 11, 11}) {
    std::string line =
        "Errorlevel: " + std::to_string(code) + "\n\n[errorlevel " + std::to_string(code) + "]\n";
    size_t found = result.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "errorlevel " << code << " after " << at;
    at = found + line.size();
  }

  std::string before = section(result.out, "The sample installation, before");
  std::string after = section(result.out, "The sample installation, after");
  EXPECT_NE(
      before.find("LIST90.ZIP        97422 1995-06-11 09:00:00   10  -                    yes"),
      std::string::npos)
      << before;
  EXPECT_NE(after.find("LIST90.ZIP        97422 1995-06-11 09:00:00   10  deleted              no"),
            std::string::npos)
      << after;
  EXPECT_NE(
      after.find("GAME1.ZIP         48250 1996-01-05 10:11:12   20  -                    yes"),
      std::string::npos)
      << after;
  EXPECT_NE(after.find("11 records in 3 areas."), std::string::npos);
  struct stat st;
  EXPECT_NE(stat((demoDir + "/C/FILES/UTIL/LIST90.ZIP").c_str(), &st), 0);
  EXPECT_EQ(stat((demoDir + "/C/OPUS/FILESBBS.DAT").c_str(), &st), 0);
  EXPECT_NE(result.out.find("The sample installation is in " + demoDir + " "), std::string::npos);
}

}  // namespace
}  // namespace kadetest
