// The one exit of the run, on the module's state: the stop message, the
// totals, the final errorlevel, and the reindexer advice. Each case ends the
// process, so it runs as a death test with standard output sent to a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "filesdb/area_table.h"
#include "state/run_state.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::ScratchDir;

// One run of finish: the flags and the accepted count are its starting state, code is what it is
// called with, and exitCode is the process status expected in return.
struct FinishCase {
  const char* name;
  uint16_t modeFlags;
  uint16_t actionFlags;
  uint32_t accepted;
  int16_t code;
  int exitCode;
  const char* text;  // what follows the totals
};

const char kConvenience[] = "\n******  Run TIRVA at your convenience.  ******\n";

// Only the accepted count varies, because finishInto sets no other total.
std::string totals(uint32_t accepted) {
  return "\nDone.\n\nUpdates Cancelled: 0\nUpdates Accepted : " + std::to_string(accepted) +
         "\nFiles Processed  : 0\nAreas Processed  : 0\nTotal Areas Found: 0\n";
}

// The text expected ahead of the totals. Codes without a message of their own, such as
// kExitRefused, give an empty string.
const char* stopMessage(int16_t code) {
  switch (code) {
    case kExitTaskActive:
      return "\nTask Currently Active!  Aborting.";
    case kExitReadError:
      return "\nError Reading File.\n";
    case kExitWriteError:
      return "\nError Writing to File.\n";
    default:
      return "";
  }
}

// Runs in the death test's child, so the redirected output and the changed run state never reach
// the next case.
[[noreturn]] void finishInto(const std::string& outputPath, const FinishCase& c) {
  // Truncating drops the previous case's output, since the cases share one file.
  int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  runOptions.modeFlags = c.modeFlags;
  runOptions.actionFlags = c.actionFlags;
  runTotals.updatesAccepted = c.accepted;
  indexVersion = 2;
  finish(c.code);
}

TEST(FinishTest, ErrorlevelFollowsTheChangesMade) {
  const FinishCase cases[] = {
      {"normal end, nothing changed", RENAME, 0, 0, kExitOk, 0, ""},
      {"refused", DELETE, 0, 0, kExitRefused, 1, ""},
      {"task active", RENAME, 0, 0, kExitTaskActive, 3, "\nErrorlevel: 3\n"},
      {"read error, nothing changed", UNDELETE, 0, 0, kExitReadError, 5, "\nErrorlevel: 5\n"},
      {"renames done", RENAME, 0, 2, kExitUpdatesAccepted, 10, "@\nErrorlevel: 10\n"},
      {"read error after renames", RENAME, 0, 1, kExitReadError, 10, "@\nErrorlevel: 10\n"},
      {"write error after deletes", DELETE, KILL, 1, kExitWriteError, 11, "@\nErrorlevel: 11\n"},
      {"clean done", 0, CLEAN, 3, kExitUpdatesAccepted, 11, "@\nErrorlevel: 11\n"},
      {"privilege reset done", 0, PRIV_RESET, 1, kExitUpdatesAccepted, 11, "@\nErrorlevel: 11\n"},
  };
  ScratchDir scratch;
  std::string output = scratch.hostPath("out");
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(finishInto(output, c), ::testing::ExitedWithCode(c.exitCode), "");
    std::ifstream in(output, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::string after = c.text;
    if (!after.empty() && after[0] == '@') after = kConvenience + after.substr(1);
    EXPECT_EQ(got.str(), stopMessage(c.code) + totals(c.accepted) + after);
  }
}

}  // namespace
