// kade.exe's own services under Wine: each service called by the Windows
// test program, the arguments of a started program; and end to end: the names of the command
// line as typed, the read-only opens beside writers, the reindexer searched for
// in the current directory and then along PATH and started by its full path,
// a file held open by another Windows process that cannot be erased, and the
// TZ forms applied to the file times that go into a record. The cases that
// every build shares run kade.exe through the other tests' fixtures.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/program_runner.h"
#include "tools/fixture_builder.h"

namespace kadetest {
namespace {

using fixture::Bytes;
using fixture::FileEntry;
using fixture::FilesDat;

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
    old.recordFlags = fixture::kRecMissing;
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
  EXPECT_TRUE(fixture::readFile(kade.scratch().hostPath("FILES/A.ZIP")) == Bytes{'a'});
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

uint16_t fatDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t fatTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// TZ of the forms NAME[+|-]H[H][:MM][DSTNAME]: hours west of UTC; a daylight
// name adds an hour from the second Sunday of March 02:00 to the first Sunday
// of November 02:00 (daylight time).
TEST_F(Win32ServicesTest, TimeZoneFormsGiveTheRecordsLocalTimes) {
  struct Case {
    const char* tz;
    long utc;
    uint16_t date;
    uint16_t time;
  };
  const long june = kFileMtime;  // 2021-06-15 13:45:30 UTC
  const Case cases[] = {
      {"UTC0", june, fatDate(2021, 6, 15), fatTime(13, 45, 30)},
      {"PST08", june, fatDate(2021, 6, 15), fatTime(5, 45, 30)},
      {"abc+3", june, fatDate(2021, 6, 15), fatTime(10, 45, 30)},
      {"IST-5:30", june, fatDate(2021, 6, 15), fatTime(19, 15, 30)},
      {"XYZ-11", june, fatDate(2021, 6, 16), fatTime(0, 45, 30)},
      {"EST5EDT", june, fatDate(2021, 6, 15), fatTime(9, 45, 30)},
      {"EST5EDT", 1610718330, fatDate(2021, 1, 15), fatTime(8, 45, 30)},
      // Daylight time begins 2021-03-14 07:00 UTC and ends 2021-11-07 06:00 UTC.
      {"EST5EDT", 1615705198, fatDate(2021, 3, 14), fatTime(1, 59, 58)},
      {"EST5EDT", 1615705200, fatDate(2021, 3, 14), fatTime(3, 0, 0)},
      {"EST5EDT", 1636264798, fatDate(2021, 11, 7), fatTime(1, 59, 58)},
      {"EST5EDT", 1636264800, fatDate(2021, 11, 7), fatTime(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.utc));
    kade.setEnv("TZ", c.tz);
    writeRenameDatabase(c.utc);
    RunResult result = kade.run({"OLD.ZIP", "NEW.ZIP", "1"});
    EXPECT_EQ(result.exitCode, 10);
    Bytes dat = kade.readDbFile("FILESBBS.DAT");
    ASSERT_GE(dat.size(), fixture::kDatFileTimeAt + 2);
    EXPECT_EQ(dat[fixture::kDatFileDateAt] | (dat[fixture::kDatFileDateAt + 1] << 8), c.date);
    EXPECT_EQ(dat[fixture::kDatFileTimeAt] | (dat[fixture::kDatFileTimeAt + 1] << 8), c.time);
  }
}

}  // namespace
}  // namespace kadetest
