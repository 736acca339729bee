// Runs the builds of the program (host, OS/2, DOS, and kade.exe under Wine
// when the build was configured with it) in a scratch directory with an
// environment set in full, and captures their standard output byte for byte,
// their standard error and their exit code. The test fixtures here give each
// test its own scratch database and the texts that every run prints (banner,
// usage, start-up lines, totals) in the build's own spelling of paths and
// line ends.
#ifndef KADE_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define KADE_TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/database_writer.h"

namespace kadetest {

enum class Build { kHost, kOs2, kDos, kWin32 };

struct BuildInfo {
  Build build;
  const char* executable;  // path of the program
  const char* tag;         // banner tag
  const char* shortName;   // name in the usage text
  const char* lineEnd;     // what each "\n" becomes
  bool dosPaths;           // run with drive-letter paths
  const char* testName;    // suffix of the parameterised test names
};

const BuildInfo& buildInfo(Build build);
// The host, OS/2 and DOS builds, and kade.exe when this test program was
// built with the Windows tests (KADE_WIN32_DIR).
const std::vector<Build>& allBuilds();
// The Windows test program that runs beside kade.exe under Wine.
std::string windowsTestProgram();

struct RunRequest {
  std::string executable;
  std::vector<std::string> args;                   // after argument 0
  std::map<std::string, std::string> environment;  // the whole environment
  std::string workingDir;
  int timeoutSeconds = 30;
  // Standard output is a pipe whose reading end is closed before the program
  // starts: every console write fails.
  bool outputClosed = false;
  // The executable is Wine running a Windows program (the first of args):
  // it starts with the address layout fixed, and a run that Wine itself
  // fails before the program writes anything is made again (see runProgram).
  bool underWine = false;
  // The program runs as this user and group, without supplementary groups
  // (-1: as the tests run); the executable and the working directory must be
  // within the user's reach.
  int userId = -1;
  int groupId = -1;
  // A directory bound read-only onto itself in a mount namespace of the
  // program's own (empty: none); it takes root. When that cannot be done,
  // or the user not be taken, the program is not started: exit code 125 and
  // the reason on standard error.
  std::string readOnlyDir;
  // The largest file the program may write, in bytes (0: no limit of the
  // request's own). The signal's disposition is left to the program.
  uint64_t fileSizeLimit = 0;
};

struct RunResult {
  std::string out;  // standard output, exact bytes
  std::string err;
  int exitCode = -1;  // the exit status, or 128 + signal
  bool timedOut = false;
};

// Starts the program with exactly the given environment and waits for it,
// killing it when the timeout passes. Wine is started with the address
// layout fixed: with its heap placed at random, Wine now and then found the
// address of a page it needs taken and ended with status 1 and nothing on
// either output. What is left of Wine's own failures makes the run again, at
// most twice more: the Wine process dying in the C library's dynamic loader
// at its exit ("Inconsistency detected by ld.so: dl-fini.c: ...", status
// 127) before the program wrote anything, and a start of kade.exe that ended
// with status 1 and wrote nothing. Neither is an outcome of the Windows
// program (kade.exe writes its banner on every run; the test program may end
// with 1 silently and is never run again for it), so a failure of the program
// itself is never hidden.
RunResult runProgram(const RunRequest& request);

// The areas of a standard database: the number of each area in index order.
const uint16_t kNoArea = 0xFFFF;

// The run totals that finish prints.
struct Totals {
  uint32_t cancelled = 0;
  uint32_t accepted = 0;
  uint32_t filesProcessed = 0;
  uint16_t areasProcessed = 0;
  uint16_t totalAreasFound = 0;
};

struct Database {
  std::vector<uint16_t> areas;
  dbwriter::AdxLayout layout = dbwriter::AdxLayout::kNew;
  uint8_t taskNumber = 0;
};

// What writeDatabase gives every area: its download directory (below the
// scratch directory) and its download privilege.
const char kDownloadDirRel[] = "FILES";
const uint8_t kAreaDownloadPriv = 10;

// A record of area with the area's privilege, a size of 99 bytes and the
// description "A file of area N".
dbwriter::FileEntry areaFileEntry(uint16_t area, const std::string& name, uint16_t flags = 0);
// The same with a date, a time and a third text, as the tests that compare
// two builds' bytes give their records.
dbwriter::FileEntry comparedEntry(const std::string& name, uint16_t flags, uint16_t area = 1);

// Where an area's records begin in FILESBBS.DAT.
struct AreaStart {
  uint16_t area;
  uint32_t firstRecordOffset;
};

// The last-write time that placeFile gives a file, 2021-06-15 13:45:30 UTC,
// and the packed FAT date and time of it under TZ=UTC0.
const long kFileMtime = 1623764730;
const uint16_t kFileFatDate = (41 << 9) | (6 << 5) | 15;
const uint16_t kFileFatTime = (13 << 11) | (45 << 5) | (30 / 2);

// ---- Texts of the record scan, with "\n" for the line end.

// An area number written over the last six columns of "Area:   N/A ".
std::string areaMark(uint16_t area);
// The 31 blanks and 31 backspaces that wipe a status line at the next area.
std::string statusWipe();
// A rename's status line and the 31 backspaces behind it.
std::string renameStatus(const std::string& storedName, const std::string& newName);
// The status line of the other operations: the stored name, the 15-column
// status word ("Cleaned Out    ", "UnDeleted      ", "Dnld Priv Reset"), the
// 31 backspaces.
std::string operationStatus(const std::string& storedName, const std::string& word);
// A delete's status line: the word, the 14 columns behind it wiped and, when
// the file could not be erased, "Access Denied!" in them.
std::string deleteStatus(const std::string& storedName, bool accessDenied = false);

// The advice lines of the end of a run with accepted updates.
extern const char kConvenienceAdvice[];
extern const char kOldIndexAdvice[];

// path with every "\" written "/".
std::string slashed(std::string path);

// Runs one DOSBox session (dosbox: the program) over the directory shared,
// mounted as drive D:, whose RUN.BAT is the whole session, with tz as the
// time zone of the file times DOSBox gives. An empty text when the session
// finished; otherwise what went wrong.
std::string runDosBoxSession(const std::string& dosbox, const ScratchDir& shared,
                             const std::string& tz);

// Compares two file images and names the first byte that differs.
::testing::AssertionResult sameBytes(const dbwriter::Bytes& actual,
                                     const dbwriter::Bytes& expected);

// One build's program over one scratch database. The database lives in DB/,
// the program runs in RUN/; OPUS names DB's BBS.PRM (C:\DB\BBS with
// KADE_DRIVE_C naming the scratch directory on the OS/2 and DOS builds;
// C:\KXXXXXX\DB\BBS for kade.exe, whose scratch directory lies on drive C of
// the tests' Wine prefix), TZ is set, so no start-up pause happens unless a
// test unsets them. PATH is given in the build's own form; for kade.exe it
// reaches Windows through WINEPATH.
class ProgramFixture {
 public:
  explicit ProgramFixture(Build build);

  Build build() const { return info_.build; }
  const BuildInfo& info() const { return info_; }
  const ScratchDir& scratch() const { return scratch_; }

  // The directory rel ("DB") as the program is told it: a host path, or the
  // drive-letter form on the OS/2 and DOS builds; it ends with a separator.
  std::string programDir(const std::string& rel) const;
  // The same directory as the program shows it once it has upper-cased it.
  std::string shownDir(const std::string& rel) const;
  // The file rel in the directory dirRel, as the program is told it.
  std::string programPath(const std::string& dirRel, const std::string& name) const;

  // Each "\n" of text as the build writes it.
  std::string lineEnds(const std::string& text) const;

  // Writes BBS.PRM (database and task directory DB), FILESBBS.ADX,
  // SYSFILE.DAT (one definition per area) and FILESBBS.DAT into DB. The file
  // records are inert: each area has one record, marked to be passed over by
  // every operation, so a run over them changes and counts nothing.
  void writeDatabase(const Database& database);
  void writeDbFile(const std::string& name, const dbwriter::Bytes& bytes) const;
  // writeDatabase for the areas of index, then FILESBBS.ADX made of index (in
  // its order) and dat as FILESBBS.DAT; the download directory exists, empty.
  void writeRecords(const std::vector<AreaStart>& index, const dbwriter::Bytes& dat,
                    dbwriter::AdxLayout layout = dbwriter::AdxLayout::kNew);
  // count inert areas (one passed-over record each), each with the download
  // path that pathFormat (printf, with the area number) gives.
  void writeManyAreas(uint16_t count, const char* pathFormat);
  // Writes SYSFILE.DAT again, each of areas with the download directory
  // downloadDir (as the program is told it) instead of the standard one.
  void writeDownloadDirs(const std::vector<uint16_t>& areas, const std::string& downloadDir) const;
  dbwriter::Bytes readDbFile(const std::string& name) const;
  // Writes the file rel below the scratch directory with the last-write time
  // kFileMtime; readOnly takes every write permission away.
  void placeFile(const std::string& rel, const std::string& content, bool readOnly = false) const;

  // ---- The stand-in reindexer.
  // Puts TIRVA.EXE, a shell script (the Windows test program for kade.exe),
  // into a directory that PATH names after a directory that does not exist
  // (host form, or C:\ forms joined by ";" on the OS/2, DOS and Win32
  // builds), and forgets an earlier run of it. When run it writes its
  // arguments, one a line, and its environment into the scratch directory and
  // ends with exitCode.
  void installReindexer(int exitCode);
  // The same reindexer put into the directory dirRel only, PATH unchanged.
  void placeReindexer(const std::string& dirRel, int exitCode) const;
  bool reindexerRan() const;
  std::vector<std::string> reindexerArgs() const;
  // The value of name in the environment the reindexer was started with;
  // "(unset)" when it had none.
  std::string reindexerEnvironment(const std::string& name) const;
  // Whether the reindexer was started with the broken-pipe signal ignored
  // (never for kade.exe: Windows has no such signal).
  bool reindexerIgnoredSigpipe() const;
  // The exit code of a run that started the reindexer: the reindexer's own
  // on the host, DOS and Win32 builds (it takes the run's place, or the run
  // waits for it and ends with its code), 0 on OS/2 (the run waits for it,
  // then ends).
  int codeAfterReindexer(int reindexerCode) const;

  std::map<std::string, std::string>& environment() { return environment_; }
  void setEnv(const std::string& name, const std::string& value) { environment_[name] = value; }
  void unsetEnv(const std::string& name) { environment_.erase(name); }

  // Runs the program in RUN (or workingRel) below the scratch directory.
  RunResult run(const std::vector<std::string>& args, const std::string& workingRel = "RUN") const;
  // The same with standard output a pipe that nobody reads: closed at once.
  RunResult runWithOutputClosed(const std::vector<std::string>& args) const;
  // The request that starts executable (kade.exe or another Windows program
  // under Wine, or a host program) with args in workingRel, with this
  // fixture's environment.
  RunRequest request(const std::string& executable, const std::vector<std::string>& args,
                     const std::string& workingRel = "RUN") const;

  // ---- Texts of the program, with "\n" for the line end (see lineEnds).
  std::string banner() const;
  std::string usage() const;
  // The parameter-file line and the database line: the parameter file read
  // from DB, directories DB, the given task number.
  std::string startupLines(uint8_t taskNumber = 0) const;
  // Banner and start-up lines of a run over the standard database.
  std::string runStart(uint8_t taskNumber = 0) const;
  // What finish prints: the stop reason's message for code, "Done.", the
  // totals with nothing cancelled, accepted or processed, the errorlevel.
  std::string finishLines(int code, uint16_t totalAreasFound, uint16_t areasProcessed = 0) const;
  // The same with every counter given.
  std::string finishLines(int code, const Totals& totals) const;
  // What finish prints when advice (one of the advice lines, the
  // "Executing" line, or nothing) follows the totals: "Done.", the totals,
  // advice, and the errorlevel line when code is above 1.
  std::string finishWith(int code, const Totals& totals, const std::string& advice) const;
  // The scan's line over an inert database: "Area:   N/A ", each area table
  // entry in turn (kNoArea for an empty one), the line end.
  std::string scanLine(const std::vector<uint16_t>& entries) const;
  // What a run prints from "Processing " on when nothing fails after it and
  // the area table holds entries (the first areaCount slots).
  std::string endAfterProcessing(const std::vector<uint16_t>& entries,
                                 uint16_t totalAreasFound) const;
  // Runs and checks the exact output (texts with "\n"), the exit code and
  // an empty standard error.
  void expectRun(const std::vector<std::string>& args, const std::string& expectedOut,
                 int expectedCode, const std::string& workingRel = "RUN") const;

 private:
  const BuildInfo& info_;
  ScratchDir scratch_;
  std::string driveRoot_;  // what "C:\" becomes in programDir
  std::map<std::string, std::string> environment_;
};

// Keeps the file name in dirRel of a kade.exe fixture's scratch directory
// open for reading and writing in a Windows process of the tests' own while
// it lives, so the share modes refuse kade.exe's own write open and the
// file's erasure. holding() is false for the other builds.
class WriteHolder {
 public:
  WriteHolder(const ProgramFixture& fixture, const std::string& dirRel, const std::string& name);
  ~WriteHolder();
  WriteHolder(const WriteHolder&) = delete;
  WriteHolder& operator=(const WriteHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  bool holding_ = false;
  int pid_ = -1;
  std::string ready_;  // the Windows holder's sign that it holds the file
};

// The parameterised fixture: TEST_P over the builds.
class EachBuildTest : public ::testing::TestWithParam<Build> {
 protected:
  EachBuildTest() : kade(GetParam()) {}
  ProgramFixture kade;
};

// Cases whose logic is the same on every build and is run on the host only.
class HostBuildTest : public ::testing::Test {
 protected:
  HostBuildTest() : kade(Build::kHost) {}
  ProgramFixture kade;
};

std::string buildTestName(const ::testing::TestParamInfo<Build>& info);
// Prints a build by its test name in test output.
void PrintTo(Build build, std::ostream* os);

}  // namespace kadetest

// Instantiates the TEST_Ps of suite for every build of allBuilds.
#define KADE_FOR_EACH_BUILD(suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::ValuesIn(::kadetest::allBuilds()), \
                           ::kadetest::buildTestName)

#endif  // KADE_TESTS_SUPPORT_PROGRAM_RUNNER_H_
