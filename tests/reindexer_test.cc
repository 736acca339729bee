// The end of a run with accepted updates, end to end: the advice lines, and
// the start of a stand-in TIRVA.EXE found along PATH, with the arguments and
// the environment it receives and the way each build ends after it.
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::AdxLayout;

const int kReindexerCode = 7;

class ReindexerTest : public EachBuildTest {
 protected:
  // Area 1 with one record, OLD.ZIP unless named otherwise; no file is
  // there, so a rename and a delete of OLD.ZIP both rewrite it. The index
  // also holds area 2 (an old-layout index of one 18-byte record would be
  // too short to tell its layout).
  void writeDatabase(AdxLayout layout = AdxLayout::kNew, const std::string& stored = "OLD.ZIP") {
    dbwriter::FileEntry entry;
    entry.areaNumber = 1;
    entry.fileName = stored;
    dbwriter::FilesDat dat;
    dat.add(entry);
    kade.writeRecords({{1, 0}, {2, 0}}, dat.bytes(), layout);
  }

  // What a run over that database prints up to the end of the totals.
  std::string runText(const std::vector<std::string>& args, uint32_t accepted) {
    bool rename = args[1] == "NEW.ZIP";
    Totals totals;
    totals.accepted = accepted;
    totals.cancelled = 0;
    totals.filesProcessed = 1;
    totals.areasProcessed = 1;
    totals.totalAreasFound = 2;
    std::string status;
    if (accepted > 0) {
      status = rename ? renameStatus("OLD.ZIP", "NEW.ZIP") : deleteStatus("OLD.ZIP");
    }
    return kade.runStart() +
           (rename ? "\nChanging OLD.ZIP to NEW.ZIP in Area 1.\n"
                   : "\nDeleting OLD.ZIP in Area 1.\n") +
           "\nProcessing Area:   N/A " + areaMark(1) + status + " \b\n" +
           kade.finishLines(0, totals);
  }
};
KADE_FOR_EACH_BUILD(ReindexerTest);

const std::vector<std::string> kRename = {"OLD.ZIP", "NEW.ZIP", "1"};
const std::vector<std::string> kDelete = {"OLD.ZIP", "/D", "1"};

std::vector<std::string> with(std::vector<std::string> args, const std::string& option) {
  args.push_back(option);
  return args;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

struct StartCase {
  std::vector<std::string> args;
  const char* executing;  // the "Executing" line
  std::vector<std::string> reindexerArgs;
};

// TIRVA.EXE is started with "/Q", then "/B" and the buffer value as two
// words; its name and the empty slots are printed as they are.
TEST_P(ReindexerTest, StartsTirvaWithTheQuickAndBufferSettings) {
  const StartCase cases[] = {
      {with(kRename, "/R"), "\nExecuting TIRVA.EXE    \n\n", {}},
      {with(kRename, "/RQ"), "\nExecuting TIRVA.EXE  /Q   \n\n", {"/Q"}},
      {with(kRename, "/R12"), "\nExecuting TIRVA.EXE  /B 12  \n\n", {"/B", "12"}},
      {with(kRename, "/RQ5"), "\nExecuting TIRVA.EXE  /Q  /B 5 \n\n", {"/Q", "/B", "5"}},
      {with(kRename, "/RD"), "\nExecuting TIRVA.EXE    \n\n", {}},
      {with(kDelete, "/RDQ3"), "\nExecuting TIRVA.EXE  /Q  /B 3 \n\n", {"/Q", "/B", "3"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    writeDatabase();
    kade.installReindexer(kReindexerCode);
    kade.expectRun(c.args, runText(c.args, 1) + c.executing,
                   kade.codeAfterReindexer(kReindexerCode));
    ASSERT_TRUE(kade.reindexerRan());
    EXPECT_EQ(kade.reindexerArgs(), c.reindexerArgs);
    EXPECT_EQ(kade.reindexerEnvironment("TZ"), "UTC0");
    EXPECT_EQ(kade.reindexerEnvironment("OPUS"), kade.programPath("DB", "BBS"));
  }
}

struct AdviceCase {
  std::vector<std::string> args;
  const char* stored;  // the name of area 1's record
  const char* advice;
  AdxLayout layout;
  uint32_t accepted;
  int code;
};

// Without a /R that asks for it, the run only advises; a run that accepted
// nothing says nothing of TIRVA.
TEST_P(ReindexerTest, AdvisesTirvaWhenNotAskedToStartIt) {
  const AdviceCase cases[] = {
      {kRename, "OLD.ZIP", kOldIndexAdvice, AdxLayout::kOld, 1, 10},
      {kRename, "OLD.ZIP", kConvenienceAdvice, AdxLayout::kNew, 1, 10},
      {kDelete, "OLD.ZIP", kConvenienceAdvice, AdxLayout::kOld, 1, 11},
      {with(kDelete, "/RQ"), "OLD.ZIP", kConvenienceAdvice, AdxLayout::kNew, 1, 11},
      {with(kDelete, "/R5"), "OLD.ZIP", kConvenienceAdvice, AdxLayout::kNew, 1, 11},
      {with(kRename, "/RQD5"), "OTHER.ZIP", "", AdxLayout::kNew, 0, 0},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(joined(c.args) + (c.layout == AdxLayout::kOld ? ", old index" : ""));
    writeDatabase(c.layout, c.stored);
    kade.installReindexer(kReindexerCode);
    std::string end = c.advice;
    if (c.code > 1) end += "\nErrorlevel: " + std::to_string(c.code) + "\n";
    kade.expectRun(c.args, runText(c.args, c.accepted) + end, c.code);
    EXPECT_FALSE(kade.reindexerRan());
  }
}

// TIRVA.EXE in neither the working directory nor along PATH: the run goes on
// to its errorlevel line.
TEST_P(ReindexerTest, TirvaNowhereToBeFoundEndsWithTheRunsOwnCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{with(kRename, "/R"), 10}, {with(kDelete, "/RD"), 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    writeDatabase();
    kade.expectRun(c.args,
                   runText(c.args, 1) + "\nExecuting TIRVA.EXE    \n\n\nErrorlevel: " +
                       std::to_string(c.code) + "\n",
                   c.code);
  }
}

// TZ missing at start: the run sets its default, and TIRVA inherits it. Costs
// the one-second pause of the missing TZ.
TEST_P(ReindexerTest, TirvaSeesTheDefaultTimeZone) {
  writeDatabase();
  kade.installReindexer(kReindexerCode);
  kade.unsetEnv("TZ");
  std::vector<std::string> args = with(kRename, "/R");
  std::string text = runText(args, 1);
  text.insert(kade.banner().size(),
              "TZ Environment Variable NOT Set! (TimeZone)\n  Using: PST08\n");
  kade.expectRun(args, text + "\nExecuting TIRVA.EXE    \n\n",
                 kade.codeAfterReindexer(kReindexerCode));
  ASSERT_TRUE(kade.reindexerRan());
  EXPECT_EQ(kade.reindexerEnvironment("TZ"), "PST08");
}

}  // namespace
}  // namespace kadetest
