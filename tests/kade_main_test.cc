// The command line end to end: the banner, the usage screen for every kind
// of refused command line, and the operation and areas that an accepted one
// selects, on each build.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

class KadeMainTest : public EachBuildTest {};
KADE_FOR_EACH_BUILD(KadeMainTest);

struct RefusedLine {
  const char* why;
  std::vector<std::string> args;
  bool combinationMessage;
};

const RefusedLine kRefused[] = {
    {"no arguments", {}, false},
    {"one argument", {"A.ZIP"}, false},
    {"two arguments", {"A.ZIP", "B.ZIP"}, false},
    {"help request first", {"?", "B.ZIP", "1"}, false},
    {"OldName beginning with ?", {"?A.ZIP", "B.ZIP", "1"}, false},
    {"help request last", {"A.ZIP", "B.ZIP", "1", "?"}, false},
    {"unknown option", {"A.ZIP", "B.ZIP", "1", "/X"}, false},
    {"unknown option, lower case", {"A.ZIP", "B.ZIP", "1", "-x"}, false},
    {"bare slash", {"A.ZIP", "B.ZIP", "1", "/"}, false},
    {"bare dash", {"A.ZIP", "B.ZIP", "1", "-"}, false},
    {"D followed by P alone", {"A.ZIP", "/DP", "1"}, false},
    {"D followed by another letter", {"A.ZIP", "/DX", "1"}, false},
    {"buffer 0", {"A.ZIP", "B.ZIP", "1", "/B0"}, false},
    {"buffer 33", {"A.ZIP", "B.ZIP", "1", "/B33"}, false},
    {"buffer -1", {"A.ZIP", "B.ZIP", "1", "/B-1"}, false},
    {"buffer without a number", {"A.ZIP", "B.ZIP", "1", "/B"}, false},
    {"buffer 65569 is 33 in 16 bits", {"A.ZIP", "B.ZIP", "1", "/B65569"}, false},
    {"reindex buffer 0", {"A.ZIP", "B.ZIP", "1", "/R0"}, false},
    {"reindex buffer 32768 is negative in 16 bits", {"A.ZIP", "B.ZIP", "1", "/RQ32768"}, false},
    {"clean after delete", {"A.ZIP", "/D", "/C", "1"}, false},
    {"delete after clean", {"A.ZIP", "/CQ", "/D", "1"}, false},
    {"privilege reset with delete", {"A.ZIP", "/DPR", "/D", "1"}, true},
    {"privilege reset after kill", {"A.ZIP", "/D!", "/DPR", "1"}, true},
    {"privilege reset with clean", {"A.ZIP", "/CA", "/DPR", "1"}, true},
    {"delete after undelete", {"A.ZIP", "/DU", "/D", "1"}, true},
    {"kill after undelete", {"A.ZIP", "/DU", "/D!", "1"}, true},
    {"option refusal comes before the combination", {"A.ZIP", "/DPR", "/D", "/B0", "1"}, false},
    {"combination comes before the area numbers", {"A.ZIP", "/DPR", "/D", "65536"}, true},
    {"area number 65536", {"A.ZIP", "B.ZIP", "65536"}, false},
    {"area number 65536 after a good one", {"A.ZIP", "/D", "1", "65536"}, false},
    {"OldName with a drive", {"C:A.ZIP", "B.ZIP", "1"}, false},
    {"OldName with a backslash", {"DIR\\A.ZIP", "B.ZIP", "1"}, false},
    // "/" separates directories as "\" does, on every build.
    {"OldName with a slash", {"DIR/A.ZIP", "B.ZIP", "1"}, false},
    {"OldName with a slash, no NewName", {"A/B.ZIP", "/D", "1"}, false},
    {"OldName of 13 characters", {"ABCDEFGH.ZIPX", "B.ZIP", "1"}, false},
    {"NewName with a drive", {"A.ZIP", "C:B.ZIP", "1"}, false},
    {"NewName with a backslash", {"A.ZIP", "DIR\\B.ZIP", "1"}, false},
    {"NewName with a slash", {"A.ZIP", "DIR/B.ZIP", "1"}, false},
    {"NewName of 13 characters", {"A.ZIP", "ABCDEFGHIJKLM", "1"}, false},
};

TEST_P(KadeMainTest, RefusedCommandLinesShowTheUsage) {
  for (const RefusedLine& line : kRefused) {
    SCOPED_TRACE(line.why);
    std::string expected = kade.banner();
    if (line.combinationMessage) expected += "\nInvalid combination of options.\n";
    expected += kade.usage();
    kade.expectRun(line.args, expected, 1);
  }
}

TEST_P(KadeMainTest, UsageComesBeforeTheDatabaseIsRead) {
  // No BBS.PRM and no database at all: nothing of the start-up appears.
  kade.expectRun({"A.ZIP", "B.ZIP", "/B0"}, kade.banner() + kade.usage(), 1);
}

struct AcceptedLine {
  std::vector<std::string> args;
  const char* description;
  std::vector<uint16_t> entries;  // the area table the scan goes through
};

const AcceptedLine kAccepted[] = {
    {{"old.zip", "new.zip", "12"}, "Changing OLD.ZIP to NEW.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/d", "12"}, "Deleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "-D!", "12"}, "Deleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/DU", "12"}, "UnDeleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/DUX", "12"}, "UnDeleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/D", "/DU", "12"}, "UnDeleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/D!", "/DU", "12"}, "UnDeleting OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/C", "12"}, "Cleaning OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/cqa", "12"}, "Cleaning OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/CA", "12"}, "Cleaning OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "/DPRX", "12"}, "Resetting Download Priv for OLD.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "NEW.ZIP", "/a"}, "Changing OLD.ZIP to NEW.ZIP in All Areas.", {1, 12, 4464}},
    {{"OLD.ZIP", "NEW.ZIP", "-A"}, "Changing OLD.ZIP to NEW.ZIP in All Areas.", {1, 12, 4464}},
    {{"OLD.ZIP", "NEW.ZIP", "/ALL"}, "Changing OLD.ZIP to NEW.ZIP in All Areas.", {1, 12, 4464}},
    // Outside a rename, argument 2 is searched for area numbers.
    {{"OLD.ZIP", "12", "/D"}, "Deleting OLD.ZIP in Area 12.", {12}},
    // In a rename, a NewName beginning with a digit is no area number.
    {{"OLD.ZIP", "12", "1"}, "Changing OLD.ZIP to 12 in Area 1.", {1}},
    // An OldName that looks like an option is taken as both.
    {{"-Q", "NEW.ZIP", "12"}, "Changing -Q to NEW.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "NEW.ZIP", "12,1"}, "Changing OLD.ZIP to NEW.ZIP in Area 12.", {12}},
    {{"OLD.ZIP", "NEW.ZIP", "70000"}, "Changing OLD.ZIP to NEW.ZIP in Area 4464.", {4464}},
    {{"OLD.ZIP", "NEW.ZIP", "12", "/B1", "/B32", "/Q", "/L", "@LIST", "/RQD12", "/R5Q", "/RX"},
     "Changing OLD.ZIP to NEW.ZIP in Area 12.",
     {12}},
};

TEST_P(KadeMainTest, AcceptedCommandLinesSelectOperationAndAreas) {
  kade.writeDatabase({{1, 12, 4464}});
  for (const AcceptedLine& line : kAccepted) {
    std::string joined;
    for (const std::string& arg : line.args) joined += " " + arg;
    SCOPED_TRACE(joined);
    kade.expectRun(
        line.args,
        kade.runStart() + "\n" + line.description + "\n" + kade.endAfterProcessing(line.entries, 3),
        0);
  }
}

// A run whose console is a pipe closed at once: every console write fails,
// and the run still makes every update, starts the reindexer with the
// default broken-pipe disposition, and ends with the code it would have had.
// 200 status lines are more than any build's console buffer holds.
TEST_P(KadeMainTest, ClosedOutputPipeLeavesTheRunWhole) {
  dbwriter::FilesDat dat;
  for (int i = 0; i < 200; ++i) {
    dbwriter::FileEntry entry;
    entry.areaNumber = 1;
    char name[16];
    snprintf(name, sizeof name, "F%03d.ZIP", i);
    entry.fileName = name;
    dat.add(entry);
  }
  const std::vector<std::string> args = {"F*.ZIP", "G*.ZIP", "1", "/R"};
  ProgramFixture reference(GetParam());
  reference.writeRecords({{1, 0}}, dat.bytes());
  reference.installReindexer(7);
  RunResult told = reference.run(args);
  ASSERT_NE(told.out.find("Updates Accepted : 200"), std::string::npos) << told.out;

  kade.writeRecords({{1, 0}}, dat.bytes());
  kade.installReindexer(7);
  RunResult result = kade.runWithOutputClosed(args);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, kade.codeAfterReindexer(7));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), reference.readDbFile("FILESBBS.DAT")));
  ASSERT_TRUE(kade.reindexerRan());
  EXPECT_FALSE(kade.reindexerIgnoredSigpipe());
}

// The word count of a command line, argument 0 included, must fit its 16
// signed bits. The DOS command tail holds at most 126 characters, so the DOS
// build never meets such a line.
class ArgumentCountTest : public EachBuildTest {};
INSTANTIATE_TEST_SUITE_P(Builds, ArgumentCountTest, ::testing::Values(Build::kHost, Build::kOs2),
                         buildTestName);

TEST_P(ArgumentCountTest, MoreThan32767WordsShowTheUsage) {
  kade.writeDatabase({{1}});
  for (size_t words : {size_t{32767}, size_t{32768}, size_t{65536 + 4}}) {
    SCOPED_TRACE(words);
    std::vector<std::string> args = {"A.ZIP", "/D", "1"};
    args.resize(words - 2, "X");
    // A trailing /DU would make the line an invalid combination.
    args.push_back("/DU");
    if (words <= 32767) {
      kade.expectRun(
          args,
          kade.runStart() + "\nUnDeleting A.ZIP in Area 1.\n" + kade.endAfterProcessing({1}, 1), 0);
    } else {
      kade.expectRun(args, kade.banner() + kade.usage(), 1);
    }
  }
}

}  // namespace
}  // namespace kadetest
