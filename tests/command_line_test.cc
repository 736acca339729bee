// The command line as the run takes it, in this process: the transfer size
// of every /B, the operation and option flags, the /R settings and the area
// numbers. The usage screen for the lines it refuses is tested end to end
// (kade_main_test.cc).
#include "run/command_line.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/file_access.h"
#include "run/run_reset.h"
#include "state/run_state.h"

namespace {

// Parses "KADE" followed by args from the program-start state.
void parse(std::vector<std::string> args) {
  // Globals such as transferSize, runOptions and areaList outlive a call, so the reset keeps the
  // settings of one case from leaking into the next.
  resetRun();
  // The name goes in before any pointer is taken: inserting moves the strings, which would leave
  // pointers into them dangling.
  args.insert(args.begin(), "KADE");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into this function's own copy of args, so the parser gets writable text, but
  // that text is gone once parse returns.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  // The null ends the array as in main's argv; the count passed below leaves it out.
  argv.push_back(nullptr);
  parseCommandLine(static_cast<int16_t>(args.size()), argv.data());
}

// Copies only the first areaCount entries that the last parse left, so comparing the result checks
// the count as well as the numbers and their order.
std::vector<uint16_t> areas() {
  return std::vector<uint16_t>(areaList, areaList + areaCount);
}

// /B# is # units of 2048 bytes, but /B32 is the largest transfer, which
// stays below 64 KB.
TEST(CommandLineTest, EveryBufferSettingGivesItsTransferSize) {
  for (uint32_t n = 1; n <= 32; ++n) {
    SCOPED_TRACE(n);
    parse({"OLD.ZIP", "NEW.ZIP", "1", "/B" + std::to_string(n)});
    // 32 * 2048 would be 65536, one more than 16 bits can hold, so the last setting breaks the
    // pattern: 31 gives 63488, 32 gives 65200.
    EXPECT_EQ(transferSize, n == 32 ? 65200u : n * 2048u);
  }
  parse({"OLD.ZIP", "NEW.ZIP", "1", "/B31"});
  EXPECT_EQ(transferSize, 63488);
  parse({"OLD.ZIP", "NEW.ZIP", "1", "/B32"});
  EXPECT_EQ(transferSize, 65200);
  // Together with the line above, this ties the constant itself to 65200.
  EXPECT_EQ(transferSize, kLargestTransferSize);
}

TEST(CommandLineTest, BufferSettingForms) {
  struct Case {
    std::vector<std::string> args;
    uint16_t transferSize;
  };
  const Case cases[] = {
      {{"OLD.ZIP", "NEW.ZIP", "1"}, 0},  // the default: no /B
      {{"OLD.ZIP", "NEW.ZIP", "1", "-b3"}, 3 * 2048},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/B+4"}, 4 * 2048},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/B05X"}, 5 * 2048},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/B65537"}, 2048},          // 1 in 16 bits
      {{"OLD.ZIP", "NEW.ZIP", "1", "/B32", "/B2"}, 2 * 2048},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    parse(c.args);
    EXPECT_EQ(transferSize, c.transferSize);
  }
}

TEST(CommandLineTest, OptionsSetTheirFlags) {
  struct Case {
    std::vector<std::string> args;
    uint16_t modeFlags;
    uint16_t actionFlags;
  };
  // Both words are compared whole, so a stray bit fails too. /L leaves no bit in either, a later
  // /DU replaces the DELETE of /D, and cleaning or a privilege reset leaves modeFlags at 0.
  const Case cases[] = {
      {{"OLD.ZIP", "NEW.ZIP", "1"}, RENAME, 0},
      {{"OLD.ZIP", "NEW.ZIP", "/A", "/Q", "/L"}, RENAME | ALL_AREAS | QUIET, 0},
      {{"OLD.ZIP", "/D", "1"}, DELETE, 0},
      {{"OLD.ZIP", "/D!", "1"}, DELETE, KILL},
      {{"OLD.ZIP", "/du", "1"}, UNDELETE, 0},
      {{"OLD.ZIP", "/D", "/DU", "1"}, UNDELETE, 0},
      {{"OLD.ZIP", "/C", "1"}, 0, CLEAN},
      {{"OLD.ZIP", "/CQ", "1"}, 0, CLEAN | CLEAN_QUICK},
      {{"OLD.ZIP", "-ca", "1"}, 0, CLEAN | CLEAN_ALL},
      {{"OLD.ZIP", "/DPR", "1"}, 0, PRIV_RESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    parse(c.args);
    EXPECT_EQ(runOptions.modeFlags, c.modeFlags);
    EXPECT_EQ(runOptions.actionFlags, c.actionFlags);
  }
}

TEST(CommandLineTest, ReindexOptions) {
  struct Case {
    std::vector<std::string> args;
    uint16_t flags;
    int16_t reindexBuffer;
  };
  // Letters and digits may come in either order after /R. In the last case /RX must also clear the
  // buffer 12 and the flags that /RQD12 set.
  const Case cases[] = {
      {{"OLD.ZIP", "NEW.ZIP", "1"}, 0, 0},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/R"}, REINDEX_REQUESTED, 0},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/rqd12"},
       REINDEX_REQUESTED | REINDEX_QUICK | REINDEX_AFTER_DELETE | REINDEX_BUFFER,
       12},
      {{"OLD.ZIP", "NEW.ZIP", "1", "/R5Q"}, REINDEX_REQUESTED | REINDEX_QUICK | REINDEX_BUFFER, 5},
      // Each /R starts afresh.
      {{"OLD.ZIP", "NEW.ZIP", "1", "/RQD12", "/RX"}, REINDEX_REQUESTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    parse(c.args);
    EXPECT_EQ(reindexOptions.flags, c.flags);
    EXPECT_EQ(reindexOptions.reindexBuffer, c.reindexBuffer);
  }
}

TEST(CommandLineTest, AreaNumbersInCommandLineOrder) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::vector<uint16_t> areas;
  };
  // In a rename argument 2 is the new name, so "12" is no area there, but with /D it is. Repeats
  // and area 0 are kept, and 70000 - 65536 gives 4464.
  const Case cases[] = {
      {"a rename's from argument 3", {"OLD.ZIP", "12", "7", "3", "7"}, {7, 3, 7}},
      {"others' from argument 2", {"OLD.ZIP", "12", "/D", "3"}, {12, 3}},
      {"words and options between", {"OLD.ZIP", "/C", "X1", "@5", "4", "/B2", "0"}, {4, 0}},
      {"digits up to the first other character", {"OLD.ZIP", "/D", "12,1", "9X"}, {12, 9}},
      {"the low 16 bits", {"OLD.ZIP", "/D", "70000"}, {4464}},
      {"none", {"OLD.ZIP", "NEW.ZIP", "/A"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    parse(c.args);
    EXPECT_EQ(areas(), c.areas);
  }
}

TEST(CommandLineTest, AtMost64AreaNumbersAreKept) {
  std::vector<std::string> args = {"OLD.ZIP", "/D"};
  std::vector<uint16_t> kept;
  for (uint16_t area = 1; area <= 70; ++area) {
    args.push_back(std::to_string(area));
    // Of the 70 numbers given, 65 to 70 must be dropped without disturbing those before them.
    if (area <= kAreaListSize) kept.push_back(area);
  }
  parse(args);
  EXPECT_EQ(areas(), kept);
  // Area n sits in slot n - 1, so finding 64 in the last slot also proves that the list holds 64
  // entries.
  EXPECT_EQ(areaList[kAreaListSize - 1], 64);
}

}  // namespace
