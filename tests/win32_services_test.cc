// kade.exe's own services under Wine: each service called by the Windows
// test program, the lookups answered from one listing per directory and the
// calls they cost, the arguments of a started program; and end to end: the
// names of the command line as typed, the names of a scan matched as Windows
// matches them, the read-only opens beside writers, the reindexer searched for
// in the current directory and then along PATH and started by its full path,
// and a file held open by another Windows process that cannot be erased. The
// cases that every build shares (the record dates and times under each TZ
// among them) run kade.exe through the other tests' fixtures.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

class Win32ServicesTest : public ::testing::Test {
 protected:
  Win32ServicesTest() : kade(Build::kWin32) {}

  // Area 1 with one record, OLD.ZIP marked missing; NEW.ZIP in the download
  // directory, last written at mtime (seconds since 1970, UTC). The rename
  // OLD.ZIP NEW.ZIP 1 takes NEW.ZIP's size, date and time into the record.
  void writeRenameDatabase(long mtime = kFileMtime) {
    FileEntry old;
    old.areaNumber = 1;
    old.fileName = "OLD.ZIP";
    old.recordFlags = dbwriter::kRecMissing;
    FilesDat dat;
    dat.add(old);
    kade.writeRecords({{1, 0}}, dat.bytes());
    kade.placeFile("FILES/NEW.ZIP", "new");
    std::string path = kade.scratch().hostPath("FILES/NEW.ZIP");
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The line that the Windows test program writes for one service call, run
  // in workingRel below the scratch directory.
  std::string callService(const std::vector<std::string>& args,
                          const std::string& workingRel = "RUN") {
    RunResult result = runProgram(kade.request(windowsTestProgram(), args, workingRel));
    EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.err;
    return result.out;
  }

  ProgramFixture kade;
};

// The services one by one, over files of the scratch directory: fileExists
// for files and directories, findFileInfo for ordinary files only (TZ=UTC0),
// deleteFile with its three outcomes, currentDirectory.
TEST_F(Win32ServicesTest, ServicesCalledOneByOne) {
  kade.placeFile("FILES/A.ZIP", "abc");
  kade.placeFile("FILES/RO.ZIP", "ro", true);
  kade.placeFile("FILES/HELD.ZIP", "held");
  kade.placeFile("FILES/.HIDDEN", "h");
  kade.scratch().makeDir("FILES/SUB");
  const std::string files = kade.programDir("FILES");
  struct Call {
    std::string service;
    std::string name;  // in FILES
    std::string line;
  };
  const std::string abc = "3 " + std::to_string(kFileFatDate) + " " + std::to_string(kFileFatTime);
  const std::string ro = "2 " + std::to_string(kFileFatDate) + " " + std::to_string(kFileFatTime);
  const Call calls[] = {
      {"exists", "", "yes"},
      {"exists", "SUB", "yes"},
      {"exists", "SUB\\", "yes"},
      {"exists", "A.ZIP", "yes"},
      {"exists", "A.ZIP\\", "no"},
      {"exists", ".HIDDEN", "yes"},
      {"exists", "NONE.ZIP", "no"},
      {"exists", "NODIR\\A.ZIP", "no"},
      {"find", "A.ZIP", abc},
      {"find", "a.zip", abc},
      {"find", "RO.ZIP", ro},
      {"find", ".HIDDEN", "none"},
      {"find", "SUB", "none"},
      {"find", "NONE.ZIP", "none"},
      {"delete", "RO.ZIP", "access denied"},
      {"delete", "HELD.ZIP", "access denied"},
      {"delete", "SUB", "access denied"},
      {"delete", "NONE.ZIP", "failed"},
      {"delete", "A.ZIP", "done"},
      {"exists", "A.ZIP", "no"},
  };
  WriteHolder holder(kade, "FILES", "HELD.ZIP");
  ASSERT_TRUE(holder.holding());
  for (const Call& call : calls) {
    SCOPED_TRACE(call.service + " " + call.name);
    EXPECT_EQ(callService({call.service, files + call.name}), call.line + "\n");
  }
  EXPECT_TRUE(access(kade.scratch().hostPath("FILES/RO.ZIP").c_str(), F_OK) == 0);

  // The root of drive C is "C:\\"; a directory of 64 characters or more is
  // not delivered.
  std::string run = kade.programDir("RUN");
  EXPECT_EQ(callService({"cwd"}), run.substr(0, run.size() - 1) + "\n");
  EXPECT_EQ(callService({"cwd"}, ".."), "C:\\\n");
  const std::string deep(64 - kade.programDir("").size(), 'D');
  kade.scratch().makeDir(deep);
  kade.scratch().makeDir(deep.substr(1));
  EXPECT_EQ(callService({"cwd"}, deep), "(kept)\n");
  EXPECT_EQ(callService({"cwd"}, deep.substr(1)), kade.programDir("") + deep.substr(1) + "\n");
}

// The line of a find that gives a placed file of size bytes.
std::string foundLine(size_t size) {
  return std::to_string(size) + " " + std::to_string(kFileFatDate) + " " +
         std::to_string(kFileFatTime);
}

struct Step {
  std::string step;  // "exists", "find", "delete", "make" or "count"
  std::string path;  // below the scratch directory, "/" between directories
  std::string line;  // the line it writes; none for "make"
};

// Runs the steps in one run of the Windows test program ("calls"); each
// step's line is checked.
void expectSteps(const ProgramFixture& kade, const std::vector<Step>& steps) {
  std::vector<std::string> args = {"calls"};
  for (const Step& s : steps) {
    if (s.step == "count") {
      args.push_back("count");
    } else {
      std::string path = s.path;
      size_t slash = path.rfind('/');
      std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
      std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      args.push_back(s.step + ":" + kade.programPath(dir, name));
    }
  }
  RunResult result = runProgram(kade.request(windowsTestProgram(), args));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Line by line, so that a difference names its step.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < result.out.size()) {
    size_t end = result.out.find('\n', at);
    if (end == std::string::npos) end = result.out.size();
    lines.push_back(result.out.substr(at, end - at));
    at = end + 1;
  }
  size_t line = 0;
  for (const Step& s : steps) {
    if (s.step == "make") continue;
    ASSERT_LT(line, lines.size()) << "no line for " << s.step << " " << s.path;
    EXPECT_EQ(lines[line], s.line) << s.step << " " << s.path;
    ++line;
  }
  EXPECT_EQ(line, lines.size()) << result.out;
}

// A directory is read once, at the first lookup in it: every name after
// that, found or not, in any case, costs no call. Names are matched ignoring
// case: the exact spelling first, then the first in byte order.
TEST_F(Win32ServicesTest, LookupsInADirectoryAreAnsweredFromOneListing) {
  kade.placeFile("FILES/Readme.TXT", "1");
  kade.placeFile("FILES/README.txt", "22");
  kade.placeFile("FILES/readme.txt", "333");
  kade.placeFile("FILES/file1.zip", "4444");
  kade.placeFile("FILES/FILE2.ZIP", "55555");
  kade.placeFile("FILES/.HIDDEN", "h");
  kade.placeFile("FILES/SUB/IN.ZIP", "in");
  const std::vector<Step> lookups = {
      {"find", "FILES/FILE1.ZIP", foundLine(4)},   // found ignoring case
      {"find", "FILES/FILE2.ZIP", foundLine(5)},   // the exact spelling
      {"find", "FILES/README.TXT", foundLine(2)},  // the first in byte order
      {"find", "FILES/readme.txt", foundLine(3)},  // the exact spelling first
      {"find", "FILES/Readme.TXT", foundLine(1)},
      {"exists", "FILES/file2.zip", "yes"},
      {"find", "FILES/FILE3.ZIP", "none"},
      {"exists", "FILES/FILE3.ZIP", "no"},
      {"exists", "FILES/.HIDDEN", "yes"},
      {"find", "FILES/.HIDDEN", "none"},
      {"exists", "FILES/sub", "yes"},
      {"find", "FILES/SUB", "none"},
  };
  std::vector<Step> steps = lookups;
  steps.push_back({"count", "", "calls 1"});
  // The directory below, and one that does not exist, once each.
  const std::vector<Step> below = {
      {"exists", "FILES/SUB/", "yes"},  {"find", "FILES/SUB/IN.ZIP", foundLine(2)},
      {"exists", "FILES/SUB/X", "no"},  {"exists", "FILES/NODIR/A.ZIP", "no"},
      {"exists", "FILES/NODIR/", "no"}, {"find", "FILES/NODIR/B.ZIP", "none"},
  };
  steps.insert(steps.end(), below.begin(), below.end());
  steps.push_back({"count", "", "calls 2"});
  steps.insert(steps.end(), lookups.begin(), lookups.end());
  steps.insert(steps.end(), below.begin(), below.end());
  steps.push_back({"count", "", "calls 0"});
  expectSteps(kade, steps);
}

// A listing is kept for the run: a file created in the directory afterwards
// is not seen. The task-active marker and the database files are looked up
// afresh every time, one call each, ignoring case.
TEST_F(Win32ServicesTest, FilesCreatedLaterAreNotSeenButTheMarkerAndDatabaseFilesAre) {
  kade.placeFile("TASK/KEEP", "k");
  struct Later {
    const char* asLookedUp;
    const char* asMade;
    const char* seen;
  };
  const Later later[] = {
      {"LATER.ZIP", "later.zip", "no"},      {"ACTIVE07.DAT", "active07.dat", "yes"},
      {"BBS.PRM", "bbs.prm", "yes"},         {"FILESBBS.ADX", "FILESBBS.ADX", "yes"},
      {"SYSFILE.DAT", "SysFile.Dat", "yes"}, {"FILESBBS.DAT", "filesbbs.dat", "yes"},
  };
  std::vector<Step> steps = {{"exists", "TASK/KEEP", "yes"}};
  for (const Later& l : later) {
    steps.push_back({"exists", std::string("TASK/") + l.asLookedUp, "no"});
  }
  steps.push_back({"count", "", "calls 6"});  // the listing and five fresh lookups
  for (const Later& l : later) steps.push_back({"make", std::string("TASK/") + l.asMade, ""});
  for (const Later& l : later) {
    steps.push_back({"exists", std::string("TASK/") + l.asLookedUp, l.seen});
  }
  steps.push_back({"count", "", "calls 5"});
  expectSteps(kade, steps);
}

// A file the program erases leaves the listing: the next lookup of its name
// finds the next match or nothing, and an erase of a name the listing does
// not hold costs no call.
TEST_F(Win32ServicesTest, AnErasedFileLeavesTheListing) {
  kade.placeFile("FILES/old.zip", "1");
  kade.placeFile("FILES/OLD.ZIP", "22");
  expectSteps(kade, {
                        {"find", "FILES/Old.Zip", foundLine(2)},
                        {"delete", "FILES/Old.Zip", "done"},
                        {"find", "FILES/Old.Zip", foundLine(1)},
                        {"delete", "FILES/Old.Zip", "done"},
                        {"exists", "FILES/Old.Zip", "no"},
                        {"find", "FILES/OLD.ZIP", "none"},
                        {"delete", "FILES/OLD.ZIP", "failed"},
                        {"count", "", "calls 3"},  // the listing and the two erasures
                    });
  EXPECT_NE(access(kade.scratch().hostPath("FILES/old.zip").c_str(), F_OK), 0);
  EXPECT_NE(access(kade.scratch().hostPath("FILES/OLD.ZIP").c_str(), F_OK), 0);
}

// Past 64 listings the one read longest ago is dropped, and its directory is
// read again when next needed.
TEST_F(Win32ServicesTest, PastTheBoundTheListingReadLongestAgoIsDropped) {
  const int kBound = 64;
  for (int i = 0; i <= kBound; ++i) kade.placeFile("D" + std::to_string(i) + "/F", "f");
  auto lookUp = [](int i) { return Step{"exists", "D" + std::to_string(i) + "/F", "yes"}; };
  std::vector<Step> steps;
  steps.reserve(kBound + 8);
  for (int i = 0; i < kBound; ++i) steps.push_back(lookUp(i));
  steps.push_back({"count", "", "calls 64"});
  steps.push_back(lookUp(0));
  steps.push_back({"count", "", "calls 0"});  // all still kept
  steps.push_back(lookUp(kBound));            // one more: D0's listing goes
  steps.push_back(lookUp(1));
  steps.push_back({"count", "", "calls 1"});
  steps.push_back(lookUp(0));
  steps.push_back({"count", "", "calls 1"});
  expectSteps(kade, steps);
}

// End to end: a scan's file tests find the names as Windows matches them,
// over one listing of the download directory. Records A.OLD to F.OLD, all
// marked missing, renamed to *.ZIP: each takes the size of the file its new
// name stands for (the exact spelling first, then the first in byte order),
// or stays as it was when only its old name is there (E), or is renamed and
// stays missing when neither is (F).
TEST_F(Win32ServicesTest, ScanFindsTheNamesAsWindowsMatchesThem) {
  const char* const stored[] = {"A.OLD", "B.OLD", "C.OLD", "D.OLD", "E.OLD", "F.OLD"};
  const struct {
    const char* name;
    size_t size;
  } onDisk[] = {{"A.ZIP", 1}, {"b.zip", 2}, {"C.ZIP", 3}, {"c.zip", 4},
                {"D.zip", 5}, {"d.ZIP", 6}, {"e.old", 7}};
  const struct {
    const char* name;  // afterwards
    size_t size;       // taken from the file, or 0: kept
  } expected[] = {{"A.ZIP", 1}, {"B.ZIP", 2}, {"C.ZIP", 3},
                  {"D.ZIP", 5}, {"E.OLD", 0}, {"F.ZIP", 0}};
  std::vector<FileEntry> records;
  for (const char* name : stored) {
    FileEntry e;
    e.areaNumber = 1;
    e.fileName = name;
    e.fileSize = 99;
    e.recordFlags = dbwriter::kRecMissing;
    records.push_back(e);
  }
  FilesDat before;
  for (const FileEntry& e : records) before.add(e);
  kade.writeRecords({{1, 0}}, before.bytes());
  for (const auto& file : onDisk)
    kade.placeFile("FILES/" + std::string(file.name), std::string(file.size, 'x'));
  RunResult result = kade.run({"*.OLD", "*.ZIP", "1"});
  EXPECT_EQ(result.exitCode, 10) << result.out;
  FilesDat after;
  for (size_t i = 0; i < records.size(); ++i) {
    FileEntry e = records[i];
    e.fileName = expected[i].name;
    if (expected[i].size != 0) {
      e.fileSize = static_cast<uint32_t>(expected[i].size);
      e.fileDate = kFileFatDate;
      e.fileTime = kFileFatTime;
      e.recordFlags = 0;
    }
    after.add(e);
  }
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), after.bytes()));
}

// runProgram quotes each argument by the Windows rules, drops the one blank
// that begins an option word and the empty texts, and ends the process with
// the program's exit code; a program that is nowhere returns.
TEST_F(Win32ServicesTest, ProgramArgumentsAreQuotedByTheWindowsRules) {
  kade.placeReindexer("RUN", 9);
  RunResult result = runProgram(kade.request(
      windowsTestProgram(), {"run", "TIRVA.EXE", "TIRVA.EXE", " /Q", "a b", "c\"d\\", "e\\ f\\"}));
  EXPECT_EQ(result.exitCode, 9);
  EXPECT_EQ(kade.reindexerArgs(), (std::vector<std::string>{"/Q", "a b", "c\"d\\", "e\\ f\\"}));
  result = runProgram(
      kade.request(windowsTestProgram(), {"run", "TIRVA.EXE", "TIRVA.EXE", "", " /B", "5", ""}));
  EXPECT_EQ(result.exitCode, 9);
  EXPECT_EQ(kade.reindexerArgs(), (std::vector<std::string>{"/B", "5"}));
  EXPECT_EQ(callService({"run", "NOWHERE.EXE", "NOWHERE.EXE", "", "", "", ""}), "not started\n");
}

// The test program as the reindexer ends with 1 and writes nothing when its
// TIRVA.RC says 1: that is its own outcome, and the run is not made again
// (only kade.exe, which always writes its banner, is run again for it).
TEST_F(Win32ServicesTest, SilentEndWithOneOfTheTestProgramIsNotRunAgain) {
  kade.placeReindexer("RUN", 1);
  ::testing::internal::CaptureStderr();
  RunResult result = runProgram(kade.request(kade.scratch().hostPath("RUN/TIRVA.EXE"), {"/Q"}));
  std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(kade.reindexerArgs(), std::vector<std::string>{"/Q"});
  EXPECT_EQ(notes.find("running it again"), std::string::npos) << notes;
}

// Both "\\" and "/" separate directories on Windows, so a name holding
// either is refused; "*" and "?" reach the program as typed, never expanded
// against the current directory.
TEST_F(Win32ServicesTest, NamesReachTheProgramAsTyped) {
  kade.writeDatabase({{1}});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"DIR\\A.ZIP", "B.ZIP", "1"},
                                             {"DIR/A.ZIP", "B.ZIP", "1"},
                                             {"A.ZIP", "DIR\\B.ZIP", "1"},
                                             {"A.ZIP", "C:B.ZIP", "1"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    kade.expectRun(args, kade.banner() + kade.usage(), 1);
  }
  kade.scratch().write("RUN/X.ZIP", "x");
  kade.expectRun({"*", "/D", "1"},
                 kade.runStart() + "\nDeleting * in Area 1.\n" + kade.endAfterProcessing({1}, 1),
                 0);
}

// The first directory that holds TIRVA.EXE wins: the current directory, then
// the PATH entries in order (one in quotes, with a blank in its name). The
// run waits for TIRVA and ends with its exit code.
TEST_F(Win32ServicesTest, TirvaIsFoundInTheCurrentDirectoryThenAlongPath) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, int>> placed;  // directory, TIRVA's exit code
    int code;
  };
  const Case cases[] = {
      {"the current directory before PATH", {{"RUN", 3}, {"BIN", 4}}, 3},
      {"the first PATH entry that holds it", {{"BIN", 4}, {"TWO WORDS", 5}}, 4},
      {"a quoted PATH entry", {{"TWO WORDS", 5}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeRenameDatabase();
    for (const auto& [dir, code] : c.placed) kade.placeReindexer(dir, code);
    const std::string root = kade.programDir("");
    std::string path = root + "NONE;;";
    path += root + "BIN;\"";
    path += root + "TWO WORDS\"";
    kade.setEnv("PATH", path);
    RunResult result = kade.run({"OLD.ZIP", "NEW.ZIP", "1", "/R"});
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_TRUE(kade.reindexerRan());
    EXPECT_NE(result.out.find("\r\nExecuting TIRVA.EXE    \r\n\r\n"), std::string::npos);
    for (const auto& [dir, code] : c.placed) {
      std::remove(kade.scratch().hostPath(dir + "/TIRVA.EXE").c_str());
    }
  }
}

// /D! marks the record deleted; the file, held open by another Windows
// process, stays and the line says "Access Denied!".
TEST_F(Win32ServicesTest, KillOfAFileHeldOpenElsewhereIsAccessDenied) {
  FileEntry a;
  a.areaNumber = 1;
  a.fileName = "A.ZIP";
  FilesDat dat;
  dat.add(a);
  kade.writeRecords({{1, 0}}, dat.bytes());
  kade.placeFile("FILES/A.ZIP", "a");
  WriteHolder holder(kade, "FILES", "A.ZIP");
  ASSERT_TRUE(holder.holding());
  Totals totals;
  totals.accepted = 1;
  totals.filesProcessed = 1;
  totals.areasProcessed = 1;
  totals.totalAreasFound = 1;
  kade.expectRun({"A.ZIP", "/D!", "1"},
                 kade.runStart() + "\nDeleting A.ZIP in Area 1.\n\nProcessing Area:   N/A " +
                     areaMark(1) + deleteStatus("A.ZIP", true) + " \b\n" +
                     kade.finishWith(11, totals, kConvenienceAdvice),
                 11);
  EXPECT_TRUE(dbwriter::readFile(kade.scratch().hostPath("FILES/A.ZIP")) == Bytes{'a'});
}

// The read-only opens let others read and write meanwhile: a run over files
// that other Windows processes hold open for writing goes through.
TEST_F(Win32ServicesTest, ReadOnlyOpensShareWithWriters) {
  kade.writeDatabase({{1}});
  WriteHolder prm(kade, "DB", "BBS.PRM");
  WriteHolder adx(kade, "DB", "FILESBBS.ADX");
  WriteHolder sys(kade, "DB", "SYSFILE.DAT");
  ASSERT_TRUE(prm.holding() && adx.holding() && sys.holding());
  kade.expectRun(
      {"A.ZIP", "B.ZIP", "1"},
      kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" + kade.endAfterProcessing({1}, 1),
      0);
}

}  // namespace
}  // namespace kadetest
