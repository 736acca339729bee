// Start-up end to end: OPUS and TZ, the parameter file BBS.PRM in its good
// and damaged forms, a FILESBBS.DAT in the working directory, and the task
// check.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Prm;
using dbwriter::prmBytes;

class StartupTest : public EachBuildTest {};
KADE_FOR_EACH_BUILD(StartupTest);

const std::vector<std::string> kRename = {"A.ZIP", "B.ZIP", "1"};

std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The parameter file lies in CFG and names DB, so the lines show which
// directory was taken.
TEST_P(StartupTest, Version18ParameterFileGivesDirectoriesAndTask) {
  kade.writeDatabase({{1}});
  Prm prm;
  prm.taskNumber = 7;
  prm.databaseDir = lowerCased(kade.programDir("DB"));
  prm.taskDir = kade.programDir("DB");
  kade.scratch().write("CFG/MAIN.PRM", prmBytes(prm));
  kade.setEnv("OPUS", lowerCased(kade.programPath("CFG", "MAIN.PRM")));
  kade.expectRun(kRename,
                 kade.banner() + "\nPRM File = " + kade.shownDir("DB") + "MAIN.PRM,  Task = 07" +
                     "\nDatabase Path = " + kade.shownDir("DB") + "\n" +
                     "\nChanging A.ZIP to B.ZIP in Area 1.\n" + kade.endAfterProcessing({1}, 1),
                 0);
}

// Costs a second: the message is followed by a pause.
TEST_P(StartupTest, Version17ParameterFileGivesOnlyTheTask) {
  kade.writeDatabase({{1}});
  Prm prm;
  prm.version = 17;
  prm.taskNumber = 4;
  prm.databaseDir = kade.programDir("DB");
  prm.taskDir = kade.programDir("DB");
  kade.scratch().write("CFG/BBS.PRM", prmBytes(prm));
  kade.setEnv("OPUS", kade.programPath("CFG", "BBS"));
  // Without the file's task directory the marker is looked for in the
  // working directory.
  kade.scratch().write("RUN/ACTIVE04.DAT", "");
  kade.expectRun(kRename,
                 kade.banner() + "\nWrong PRM Version! [v17] (v18 PRM file required)\n" +
                     "\nPRM File = " + kade.shownDir("CFG") + "BBS.PRM,  Task = 04" +
                     "\nDatabase Path = " + kade.shownDir("CFG") + "\n" + kade.finishLines(3, 0),
                 3);
}

// OPUS and TZ both missing; each costs a one-second pause. The parameter
// file is then looked for in the working directory.
TEST_P(StartupTest, MissingOpusAndTimeZoneAreReportedAndTheRunGoesOn) {
  kade.writeDatabase({{1}});
  Prm prm;
  prm.databaseDir = kade.programDir("DB");
  kade.scratch().write("RUN/BBS.PRM", prmBytes(prm));
  kade.unsetEnv("OPUS");
  kade.unsetEnv("TZ");
  kade.expectRun(kRename,
                 kade.banner() + "\nOPUS Environment Variable NOT Set!\n" +
                     "TZ Environment Variable NOT Set! (TimeZone)\n  Using: PST08\n" +
                     "\nPRM File = " + kade.shownDir("DB") + "BBS.PRM,  Task = 00" +
                     "\nDatabase Path = " + kade.shownDir("DB") + "\n" +
                     "\nChanging A.ZIP to B.ZIP in Area 1.\n" + kade.endAfterProcessing({1}, 1),
                 0);
}

TEST_P(StartupTest, OpusFormsNameTheParameterFile) {
  Prm prm;
  prm.databaseDir = kade.programDir("DB");
  kade.scratch().write("BBS.PRM", prmBytes(prm));
  kade.writeDbFile("FILESBBS.ADX", {});

  // A drive alone: the file is BBS.PRM in that drive's current directory,
  // here RUN.
  kade.scratch().write("RUN/BBS.PRM", prmBytes(prm));
  kade.setEnv("OPUS", "C:");
  kade.expectRun(kRename, kade.runStart() + kade.finishLines(5, 0), 5);

  // A directory ending with its separator: the name is empty and becomes .PRM.
  kade.setEnv("OPUS", kade.programDir("CFG"));
  std::string cfg = kade.shownDir("CFG");
  kade.expectRun(kRename,
                 kade.banner() + "\nCould NOT Open " + cfg + ".PRM " + "\nPRM File = " + cfg +
                     ".PRM,  Task = 00" + "\nDatabase Path = " + cfg + "\n" + "\nCould NOT Open " +
                     cfg + "FILESBBS.ADX " + kade.finishLines(1, 0),
                 1);
}

// "/" separates the directories of OPUS as "\" does: the parameter file is
// BBS.PRM in DB, and its lines show the database directory it names.
TEST_P(StartupTest, SlashSeparatesTheDirectoriesOfOpus) {
  kade.writeDatabase({{1}});
  std::string dir = kade.programDir("DB");
  const std::string values[] = {slashed(dir + "BBS"), dir.substr(0, dir.size() - 1) + "/BBS"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    kade.setEnv("OPUS", value);
    kade.expectRun(kRename,
                   kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
                       kade.endAfterProcessing({1}, 1),
                   0);
  }
}

TEST_P(StartupTest, FilesDatabaseInTheWorkingDirectoryWins) {
  kade.writeDatabase({{1}});
  kade.scratch().write("RUN/FILESBBS.DAT", "");
  // The working directory is shown as the system gives it, not upper-cased.
  std::string run = kade.programDir("RUN");
  kade.expectRun(kRename,
                 kade.banner() + "\nPRM File = " + kade.shownDir("DB") + "BBS.PRM,  Task = 00" +
                     "\nDatabase Path = " + run + "\n" + "\nCould NOT Open " + run +
                     "FILESBBS.ADX " + kade.finishLines(1, 0),
                 1);
}

// The note of a run that refuses its working directory, as the build writes
// it: the DOS and OS/2 builds drop notes.
std::string refusalNote(const ProgramFixture& kade) {
  if (kade.build() == Build::kOs2 || kade.build() == Build::kDos) return "";
  return kade.lineEnds(
      "kade: FILESBBS.DAT lies in the working directory, which is too long to be the database "
      "path (63 characters with its separator); nothing was done: run kade from a shorter "
      "working directory, or from one without FILESBBS.DAT with OPUS naming the database's "
      "parameter file\n");
}

// Area 1's one record, which the rename of kRename would change were the run
// to go on.
dbwriter::Bytes renamedRecord() {
  dbwriter::FilesDat dat;
  dat.add(areaFileEntry(1, "A.ZIP", dbwriter::kRecMissing));
  return dat.bytes();
}

// A run that ends where the working directory would have been taken: the
// parameter-file line, then the end through finish(1); the database that
// BBS.PRM names and the one in the working directory are both untouched.
void expectWorkingDirectoryRefused(const ProgramFixture& kade, const std::string& workingRel) {
  dbwriter::Bytes before = kade.readDbFile("FILESBBS.DAT");
  RunResult result = kade.run(kRename, workingRel);
  EXPECT_EQ(result.out, kade.lineEnds(kade.banner() + "\nPRM File = " + kade.shownDir("DB") +
                                      "BBS.PRM,  Task = 00" + kade.finishLines(1, 0)));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, refusalNote(kade));
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), before));
  EXPECT_EQ(dbwriter::readFile(kade.scratch().hostPath(workingRel + "/filesbbs.dat")),
            dbwriter::Bytes{'x'});
}

// A working directory whose path, with its separator, does not fit the 63
// characters of the database path (63 characters and more as the program
// sees it: a host path on Linux, the drive-letter form elsewhere; from 64 on
// the system does not deliver it at all). With a FILESBBS.DAT in it the run
// ends before anything is opened for writing, whatever BBS.PRM names;
// without one it is passed over quietly. One of 62 characters is taken.
TEST_P(StartupTest, WorkingDirectoryTooLongForTheDatabasePathIsRefusedWithAFilesDatabase) {
  std::string run = kade.programDir("RUN");
  for (size_t length : {size_t{62}, size_t{63}, size_t{64}, size_t{120}}) {
    std::string rel = "RUN/" + std::string(length - run.size(), 'W');
    SCOPED_TRACE(std::to_string(length) + " characters");
    kade.scratch().makeDir(rel);
    kade.writeDatabase({{1}});
    kade.expectRun(kRename,
                   kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
                       kade.endAfterProcessing({1}, 1),
                   0, rel);
    kade.writeRecords({{1, 0}}, renamedRecord());
    kade.scratch().write(rel + "/filesbbs.dat", "x");
    if (length == 62) {
      std::string shown = kade.programDir(rel);
      std::string expected = kade.banner() + "\nPRM File = " + kade.shownDir("DB");
      expected += "BBS.PRM,  Task = 00\nDatabase Path = " + shown;
      expected += "\n\nCould NOT Open " + shown + "FILESBBS.ADX " + kade.finishLines(1, 0);
      kade.expectRun(kRename, expected, 1, rel);
    } else {
      expectWorkingDirectoryRefused(kade, rel);
    }
  }
}

class StartupFlavourTest : public EachBuildTest {};
INSTANTIATE_TEST_SUITE_P(Builds, StartupFlavourTest, ::testing::Values(Build::kOs2, Build::kDos),
                         buildTestName);

// On the OS/2 and DOS flavours the working directory is given in the form of
// the drive whose directory holds it. One that no drive's directory holds is
// not delivered, so a FILESBBS.DAT in it is refused as well. Here drive C is
// a directory of links to the database and the download directory, and the
// working directory lies outside it.
TEST_P(StartupFlavourTest, WorkingDirectoryOnNoDriveIsRefusedWithAFilesDatabase) {
  kade.writeRecords({{1, 0}}, renamedRecord());
  kade.scratch().makeDir("DRIVE");
  for (const char* dir : {"DB", "FILES"}) {
    std::filesystem::create_directory_symlink(kade.scratch().hostPath(dir),
                                              kade.scratch().hostPath(std::string("DRIVE/") + dir));
  }
  kade.setEnv("KADE_DRIVE_C", kade.scratch().hostPath("DRIVE"));
  kade.scratch().write("RUN/filesbbs.dat", "x");
  expectWorkingDirectoryRefused(kade, "RUN");
}

struct ActiveTask {
  const char* markerPath;  // below the scratch directory
  uint8_t taskNumber;
  bool taskDirInFile;  // the parameter file names DB as task directory
  bool stops;
};

const ActiveTask kActiveTasks[] = {
    {"DB/ACTIVE07.DAT", 7, true, true},   {"DB/ACTIVE12.DAT", 123, true, true},
    {"RUN/ACTIVE00.DAT", 0, false, true}, {"DB/ACTIVE07.DAT", 8, true, false},
    {"RUN/ACTIVE00.DAT", 0, true, false},
};

TEST_P(StartupTest, ActiveTaskEndsTheRunWithCode3) {
  for (const ActiveTask& task : kActiveTasks) {
    SCOPED_TRACE(task.markerPath);
    ProgramFixture fresh(GetParam());
    fresh.writeDatabase({{1}, dbwriter::AdxLayout::kNew, task.taskNumber});
    if (!task.taskDirInFile) {
      Prm prm;
      prm.taskNumber = task.taskNumber;
      prm.databaseDir = fresh.programDir("DB");
      fresh.writeDbFile("BBS.PRM", prmBytes(prm));
    }
    fresh.scratch().write(task.markerPath, "");
    std::string start = fresh.runStart(task.taskNumber);
    if (task.stops) {
      fresh.expectRun(kRename, start + fresh.finishLines(3, 0), 3);
    } else {
      fresh.expectRun(
          kRename,
          start + "\nChanging A.ZIP to B.ZIP in Area 1.\n" + fresh.endAfterProcessing({1}, 1), 0);
    }
  }
}

class StartupHostTest : public HostBuildTest {};

// Runs and checks the exact output, the exit code and the operator's note on
// standard error.
void expectRunWithNote(const ProgramFixture& kade, const std::vector<std::string>& args,
                       const std::string& expectedOut, int expectedCode, const std::string& note,
                       const std::string& workingRel = "RUN") {
  RunResult result = kade.run(args, workingRel);
  EXPECT_EQ(result.out, kade.lineEnds(expectedOut));
  EXPECT_EQ(result.exitCode, expectedCode);
  EXPECT_EQ(result.err, note);
}

struct DamagedPrm {
  const char* why;
  dbwriter::Bytes bytes;
  const char* task;
  std::string note;  // on stderr
};

// Each of these costs the one-second pause that follows the message. The
// file lies in CFG and names DB; none of its directories may be taken.
TEST_F(StartupHostTest, DamagedParameterFileIsTreatedAsAReadError) {
  Prm good;
  good.taskNumber = 5;
  good.databaseDir = kade.programDir("DB");
  good.taskDir = kade.programDir("DB");
  dbwriter::Bytes shortFile = prmBytes(good);
  shortFile.resize(795);
  Prm badDatabaseOffset = good;
  badDatabaseOffset.databaseDirOffset = 4000;
  Prm badTaskOffset = good;
  badTaskOffset.taskDirOffset = static_cast<int32_t>(prmBytes(good).size() - 796);
  // 64 characters each: the file was read whole, and the note says what
  // the console's read error does not.
  Prm longDirectory = good;
  longDirectory.databaseDir = "/" + std::string(62, 'D') + "/";
  Prm longTaskDirectory = good;
  longTaskDirectory.taskDir = "/" + std::string(62, 'T') + "/";
  const DamagedPrm cases[] = {
      {"shorter than the header", shortFile, "00", ""},
      {"database directory offset outside the strings", prmBytes(badDatabaseOffset), "05", ""},
      {"task directory offset just behind the strings", prmBytes(badTaskOffset), "05", ""},
      {"database directory over 63 characters", prmBytes(longDirectory), "05",
       "kade: the database directory in BBS.PRM is longer than 63 characters\n"},
      {"task directory over 63 characters", prmBytes(longTaskDirectory), "05",
       "kade: the task directory in BBS.PRM is longer than 63 characters\n"},
  };
  kade.writeDatabase({{1}});
  kade.setEnv("OPUS", kade.programPath("CFG", "BBS"));
  std::string cfg = kade.shownDir("CFG");
  const std::string before =
      kade.banner() + "Error Reading PRM file!\n\nPRM File = " + cfg + "BBS.PRM,  Task = ";
  const std::string after = "\nDatabase Path = " + cfg + "\n\nCould NOT Open " + cfg +
                            "FILESBBS.ADX " + kade.finishLines(1, 0);
  for (const DamagedPrm& damaged : cases) {
    SCOPED_TRACE(damaged.why);
    kade.scratch().write("CFG/BBS.PRM", damaged.bytes);
    std::string expected = before;
    expected += damaged.task;
    expected += after;
    expectRunWithNote(kade, kRename, expected, 1, damaged.note);
  }
}

// An OPUS value over 79 characters, or one whose directory part would not
// fit the 63 characters of the database directory, is handled as if OPUS
// were not set (a one-second pause): the parameter file is looked for in the
// working directory. The note says that OPUS is set.
TEST_F(StartupHostTest, OverlongOpusIsTakenAsNotSet) {
  const std::string values[] = {"/" + std::string(79, 'X'), "/" + std::string(63, 'X') + "/BBS"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    kade.setEnv("OPUS", value);
    expectRunWithNote(kade, kRename,
                      kade.banner() + "\nOPUS Environment Variable NOT Set!\n" +
                          "\nCould NOT Open BBS.PRM " + "\nPRM File = BBS.PRM,  Task = 00" +
                          "\nDatabase Path = \n" + "\nCould NOT Open FILESBBS.ADX " +
                          kade.finishLines(1, 0),
                      1,
                      "kade: OPUS is too long for its field (63 characters of directory, 79 in "
                      "all); it is not used\n");
  }
}

// A parameter file name that would be over 12 characters keeps BBS.PRM in
// the directory that OPUS names.
TEST_F(StartupHostTest, OverlongParameterFileNameKeepsTheDefault) {
  kade.writeDatabase({{1}});
  Prm prm;
  prm.taskNumber = 2;
  prm.databaseDir = kade.programDir("DB");
  prm.taskDir = kade.programDir("DB");
  kade.scratch().write("CFG/BBS.PRM", prmBytes(prm));
  kade.setEnv("OPUS", kade.programPath("CFG", "ABCDEFGHIJ"));
  kade.expectRun(kRename,
                 kade.banner() + "\nPRM File = " + kade.shownDir("DB") + "BBS.PRM,  Task = 02" +
                     "\nDatabase Path = " + kade.shownDir("DB") + "\n" +
                     "\nChanging A.ZIP to B.ZIP in Area 1.\n" + kade.endAfterProcessing({1}, 1),
                 0);
}

}  // namespace
}  // namespace kadetest
