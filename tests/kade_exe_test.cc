// KADE.EXE, the real OS/2 program, through an LX loader: each case is set up
// twice from the same fixture, once for build/kade-os2 (the OS/2 services
// over this host's OS/2 call layer) and once for KADE.EXE, and the console
// output, the exit code, standard error and the files of the two runs must
// agree.
//
// The loader is the tests' own (tests/programs/os2_loader.cc), which binds the
// program's DOSCALLS imports to the same call layer built for 32 bits. With
// KADE_OS2_EXTERNAL_LOADER naming another LX loader (scripts/os2-loader-check
// runs 2ine's lx_loader so), the same cases run under it instead: its drive
// C is the case's scratch directory, given in $XDG_CONFIG_HOME/2ine/2ine.cfg;
// its libraries are linked into the working directory for the run; TIRVA.EXE
// is the stand-in OS/2 program that the binder made
// (tests/programs/os2_tirva_standin.cc), which writes its arguments. Such a loader is
// not asked to judge the cases of files held by another process.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/compared_cases.h"
#include "tests/support/held_file.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;

const uint64_t kTwoGiB = 1ull << 31;
// 2040-02-29 12:00:00 UTC, past the 32-bit time_t.
const long kAfter2038 = 2214129600;

const char* externalLoader() {
  const char* loader = getenv("KADE_OS2_EXTERNAL_LOADER");
  return loader != nullptr && *loader != '\0' ? loader : nullptr;
}

FileEntry record(const std::string& name, uint16_t flags, uint16_t area = 1) {
  return comparedEntry(name, flags, area);
}

// count inert areas, one passed-over record each, download paths
// C:\DOWNLOADS\AREA0001 and on.
void manyAreas(ProgramFixture* kade, uint16_t count) {
  kade->writeManyAreas(count, "C:\\DOWNLOADS\\AREA%04u");
}

void setTime(const std::string& path, long when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct ExeCase {
  std::string name;
  std::function<void(ProgramFixture*)> setUp;
  std::vector<std::string> args;
  // Files (below the scratch directory) that another process holds locked,
  // as a writer of them would, while the program runs.
  std::vector<std::string> held;
  // The working directory, below the scratch directory.
  std::string workingRel = "RUN";
  // What both sides are to print (texts with "\n") and end with; without it
  // only their agreement is judged.
  std::function<std::string(const ProgramFixture&)> expectedOut = nullptr;
  int expectedCode = 0;
  // FILESBBS.DAT as both sides are to leave it; without it only their
  // agreement is judged.
  std::function<Bytes()> expectedDat = nullptr;
  // The case needs the host call layer's drive mapping (KADE_DRIVE_C),
  // which an external loader does not read.
  bool driveMapping = false;
};

// A record that a rename of A.ZIP would change, and a FILESBBS.DAT in the
// working directory rel.
void filesDatabaseIn(ProgramFixture* kade, const std::string& rel) {
  kade->writeRecords({{1, 0}}, comparedRecords({record("A.ZIP", dbwriter::kRecMissing)}));
  kade->scratch().write(rel + "/FILESBBS.DAT", "x");
}

// C:\RUN\ and 56 more: 63 characters, which with the separator do not fit
// the database path.
const std::string kLongWorkingDir = "RUN/" + std::string(56, 'W');

std::vector<ExeCase> exeCases() {
  std::vector<ExeCase> cases = {
      {"Usage", [](ProgramFixture*) {}, {}, {}},
      // The default time zone goes into an environment block of the
      // program's own, after the one-second pause.
      {"UsageWithoutTimeZone", [](ProgramFixture* kade) { kade->unsetEnv("TZ"); }, {}, {}},
      {"RenameWithTheNewFilePresent",
       setUpRenameWithTheNewFilePresent,
       {"OLD.ZIP", "NEW.ZIP", "1"},
       {}},
      {"KillErasesTheFile", setUpKillErasesTheFile, {"OLD.ZIP", "/D!", "1"}, {}},
      {"Clean", setUpClean, {"*.ZIP", "/C", "1"}, {}},
      {"Undelete", setUpUndelete, {"A.ZIP", "/DU", "1"}, {}},
      {"ContinuationWithTheSmallestBuffer", setUpContinuation, {"A.ZIP", "/D", "/B1", "1"}, {}},
      {"TaskActive", setUpTaskActive, {"A.ZIP", "/D", "/A"}, {}},
      {"MissingAreaIndex", setUpMissingAreaIndex, {"A.ZIP", "/D", "/A"}, {}},
      {"StartsTirvaAndWaitsForIt",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, comparedRecords({record("OLD.ZIP", dbwriter::kRecMissing)}));
         kade->installReindexer(kStandInCode);
       },
       {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"},
       {}},
      // Another process writes FILESBBS.DAT: four attempts, then the end.
      {"DatabaseHeldElsewhere",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A.ZIP", "B.ZIP", "1"},
       {"DB/FILESBBS.DAT"}},
      // Another process holds the file to be erased: "Access Denied!".
      {"KillOfAFileHeldElsewhere",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, comparedRecords({record("OLD.ZIP", 0)}));
         kade->placeFile("FILES/OLD.ZIP", "old");
       },
       {"OLD.ZIP", "/D!", "1"},
       {"FILES/OLD.ZIP"}},
      // A FILESBBS.DAT of 2 GiB + 64 bytes (sparse): area 2's record at
      // 2 GiB is reached and rewritten.
      {"FilesDatabaseOverTwoGibibytes",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}, {2, static_cast<uint32_t>(kTwoGiB)}},
                            comparedRecords({record("A.ZIP", 0)}));
         std::string dat = kade->scratch().hostPath("DB/FILESBBS.DAT");
         Bytes tail = comparedRecords({record("A.ZIP", 0, 2)});
         ASSERT_EQ(truncate(dat.c_str(), static_cast<off_t>(kTwoGiB + tail.size())), 0);
         int fd = ::open(dat.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kTwoGiB)),
                   static_cast<ssize_t>(tail.size()));
         close(fd);
       },
       {"A.ZIP", "/D", "1", "2", "/Q"},
       {}},
      // The new file is dated 2040: found, and its date goes into the record.
      {"RenameToAFileDatedAfter2038",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, comparedRecords({record("OLD.ZIP", dbwriter::kRecMissing)}));
         kade->placeFile("FILES/NEW.ZIP", "new content");
         setTime(kade->scratch().hostPath("FILES/NEW.ZIP"), kAfter2038);
       },
       {"OLD.ZIP", "NEW.ZIP", "1"},
       {}},
      // More download paths than OS/2's address space has 64 KB objects.
      {"DownloadPathsOf8200Areas",
       [](ProgramFixture* kade) { manyAreas(kade, 8200); },
       {"A.ZIP", "/D", "/A", "/Q"},
       {}},
      // "/" separates directories as "\" does.
      {"NameWithASlashShowsTheUsage",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A/B.ZIP", "/D", "1"},
       {},
       "RUN",
       usageOut,
       1},
      {"OpusWithSlashes",
       setUpOpusWithSlashes,
       {"A.ZIP", "B.ZIP", "1"},
       {},
       "RUN",
       opusWithSlashesOut,
       0},
      // The file under the stored name is there: the rename is cancelled.
      {"RenameInADownloadDirWithSlashes",
       setUpSlashedDownloadDir,
       {"GAME2.ARC", "GAME2.ZIP", "1"},
       {},
       "RUN",
       renameInSlashedDirOut,
       0,
       [] { return gameAndTetris(dbwriter::kRecDeleted); }},
      // No file: the undeleted record is marked missing.
      {"UndeleteInADownloadDirWithSlashes",
       setUpSlashedDownloadDir,
       {"*.ZIP", "/DU", "1"},
       {},
       "RUN",
       undeleteInSlashedDirOut,
       11,
       [] { return gameAndTetris(dbwriter::kRecMissing); }},
      // A FILESBBS.DAT in the working directory makes it the database path,
      // as the current directory of the current drive.
      {"FilesDatabaseInTheWorkingDirectory",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1}});
         kade->scratch().write("RUN/FILESBBS.DAT", "");
       },
       {"A.ZIP", "B.ZIP", "1"},
       {}},
      // A FILESBBS.DAT in a working directory that cannot be the database
      // path: the run ends before the database that BBS.PRM names is opened.
      {"FilesDatabaseInAWorkingDirectoryTooLong",
       [](ProgramFixture* kade) { filesDatabaseIn(kade, kLongWorkingDir); },
       {"A.ZIP", "B.ZIP", "1"},
       {},
       kLongWorkingDir,
       refusedAfterThePrmLine,
       1},
      // Drive C is a directory of links to the database and the download
      // directory; the working directory lies outside it, on no drive.
      {"FilesDatabaseInAWorkingDirectoryOnNoDrive",
       [](ProgramFixture* kade) {
         filesDatabaseIn(kade, "RUN");
         kade->scratch().makeDir("DRIVE");
         for (const char* dir : {"DB", "FILES"}) {
           std::filesystem::create_directory_symlink(
               kade->scratch().hostPath(dir),
               kade->scratch().hostPath(std::string("DRIVE/") + dir));
         }
         kade->setEnv("KADE_DRIVE_C", kade->scratch().hostPath("DRIVE"));
       },
       {"A.ZIP", "B.ZIP", "1"},
       {},
       "RUN",
       refusedAfterThePrmLine,
       1,
       nullptr,
       true},
  };
  for (const PathCase& path : pathCases()) {
    ExeCase c;
    c.name = path.name;
    c.setUp = path.setUp;
    c.args = path.args;
    c.expectedOut = path.expectedOut;
    c.expectedCode = path.expectedCode(Build::kOs2);
    if (path.expectedDat != nullptr)
      c.expectedDat = [path] { return path.expectedDat(Build::kOs2); };
    cases.push_back(c);
  }
  return cases;
}

// The outcome of one run.
struct Outcome {
  RunResult run;
  std::map<std::string, Bytes> files;
  bool oldFileGone = false;
  std::vector<std::string> reindexerArgs;
};

std::map<std::string, Bytes> databaseFiles(const ProgramFixture& kade) {
  std::map<std::string, Bytes> files;
  for (const char* name : kDatabaseFiles) {
    std::string path = kade.scratch().hostPath(std::string("DB/") + name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (static_cast<uint64_t>(st.st_size) > kTwoGiB) {
      // Only its two records are compared.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      Bytes head(64);
      Bytes tail(st.st_size - kTwoGiB);
      if (fd >= 0) {
        head.resize(pread(fd, head.data(), head.size(), 0));
        tail.resize(pread(fd, tail.data(), tail.size(), static_cast<off_t>(kTwoGiB)));
        close(fd);
      }
      head.insert(head.end(), tail.begin(), tail.end());
      files[name] = head;
      continue;
    }
    files[name] = kade.readDbFile(name);
  }
  return files;
}

// Holds each file locked as another writer would, with a whole-file write
// lock and flock(2), until destroyed.
class Holders {
 public:
  Holders(const ProgramFixture& kade, const std::vector<std::string>& held) {
    for (const std::string& rel : held) {
      held_.push_back(std::make_unique<HeldFile>(kade.scratch().hostPath(rel), FileLock::kBoth));
      if (held_.back()->held()) ++locked_;
    }
  }
  size_t locked() const { return locked_; }

 private:
  std::vector<std::unique_ptr<HeldFile>> held_;
  size_t locked_ = 0;
};

// Runs KADE.EXE under the external loader in the fixture's scratch
// directory: drive C is the scratch directory, the working directory
// workingRel.
RunResult runExternal(ProgramFixture* kade, const std::vector<std::string>& args,
                      const std::string& workingRel) {
  std::string loader = externalLoader();
  std::string libraries = std::filesystem::path(loader).parent_path().string();
  std::string config = kade->scratch().hostPath("XDG");
  kade->scratch().write("XDG/2ine/2ine.cfg", "mountpoint.C = " + kade->scratch().path() + "\n");
  std::vector<std::string> links;
  for (const auto& entry : std::filesystem::directory_iterator(libraries)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) {
      std::string link = kade->scratch().hostPath(workingRel) + "/" + name;
      std::filesystem::create_symlink(entry.path(), link);
      links.push_back(link);
    }
  }
  std::vector<std::string> loaderArgs = {KADE_OS2_PROGRAM};
  loaderArgs.insert(loaderArgs.end(), args.begin(), args.end());
  RunRequest request = kade->request(loader, loaderArgs, workingRel);
  request.environment["XDG_CONFIG_HOME"] = config;
  request.environment["HOME"] = config;
  request.environment.erase("KADE_DRIVE_C");
  // 2ine gives the program the PATH of OS2PATH.
  request.environment["OS2PATH"] = request.environment["PATH"];
  RunResult result = runProgram(request);
  for (const std::string& link : links) unlink(link.c_str());
  return result;
}

class KadeExeTest : public ::testing::TestWithParam<size_t> {};

std::string caseName(const ::testing::TestParamInfo<size_t>& info) {
  return exeCases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Cases, KadeExeTest, ::testing::Range<size_t>(0, exeCases().size()),
                         caseName);

TEST_P(KadeExeTest, AgreesWithTheOs2BuildOnThisHost) {
  const ExeCase c = exeCases()[GetParam()];
  const char* external = externalLoader();
  if (external != nullptr && !c.held.empty()) {
    GTEST_SKIP() << "the external loader ignores sharing modes: not judged";
  }
  if (external != nullptr && c.driveMapping) {
    GTEST_SKIP() << "the external loader has drive mappings of its own: not judged";
  }
  ASSERT_EQ(access(KADE_OS2_PROGRAM, R_OK), 0) << "KADE.EXE was not built: " << KADE_OS2_PROGRAM;
  if (external == nullptr) {
    ASSERT_EQ(access(KADE_OS2_LOADER, X_OK), 0)
        << "the LX loader was not built (it needs g++-multilib): " << KADE_OS2_LOADER;
  }
  ProgramFixture flavour(Build::kOs2);
  ProgramFixture exe(Build::kOs2);
  c.setUp(&flavour);
  c.setUp(&exe);
  if (HasFatalFailure()) return;
  if (external != nullptr && access(exe.scratch().hostPath("BIN/TIRVA.EXE").c_str(), F_OK) == 0) {
    std::filesystem::copy_file(KADE_OS2_TIRVA_STANDIN, exe.scratch().hostPath("BIN/TIRVA.EXE"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  Outcome expected;
  Outcome actual;
  {
    Holders holders(flavour, c.held);
    ASSERT_EQ(holders.locked(), c.held.size());
    expected.run = flavour.run(c.args, c.workingRel);
  }
  {
    Holders holders(exe, c.held);
    ASSERT_EQ(holders.locked(), c.held.size());
    if (external != nullptr) {
      actual.run = runExternal(&exe, c.args, c.workingRel);
    } else {
      std::vector<std::string> loaderArgs = {KADE_OS2_PROGRAM};
      loaderArgs.insert(loaderArgs.end(), c.args.begin(), c.args.end());
      actual.run = runProgram(exe.request(KADE_OS2_LOADER, loaderArgs, c.workingRel));
    }
  }
  for (Outcome* outcome : {&expected, &actual}) {
    const ProgramFixture& kade = outcome == &expected ? flavour : exe;
    outcome->files = databaseFiles(kade);
    outcome->oldFileGone = access(kade.scratch().hostPath("FILES/OLD.ZIP").c_str(), F_OK) != 0;
    if (kade.reindexerRan()) outcome->reindexerArgs = kade.reindexerArgs();
  }

  EXPECT_FALSE(actual.run.timedOut);
  ASSERT_FALSE(expected.run.timedOut);
  EXPECT_EQ(expected.run.err, "");
  std::string out = expected.run.out;
  if (external != nullptr && c.name == "StartsTirvaAndWaitsForIt") {
    // The OS/2 stand-in writes its argument string behind the run's output.
    ASSERT_TRUE(flavour.reindexerRan());
    std::string words;
    for (const std::string& word : expected.reindexerArgs) words += " " + word;
    size_t at = actual.run.out.find("[TIRVA ", out.size());
    ASSERT_NE(at, std::string::npos) << actual.run.out << actual.run.err;
    std::string shown = actual.run.out.substr(at);
    std::string split;
    std::string word;
    for (char ch : shown.substr(7, shown.size() - 8) + " ") {
      if (ch != ' ') {
        word += ch;
      } else if (!word.empty()) {
        split += " " + word;
        word.clear();
      }
    }
    EXPECT_EQ(split, words) << shown;
    out += shown;
  } else {
    EXPECT_EQ(actual.reindexerArgs, expected.reindexerArgs);
  }
  if (c.expectedOut != nullptr) {
    EXPECT_EQ(out, flavour.lineEnds(c.expectedOut(flavour))) << "build/kade-os2";
    EXPECT_EQ(expected.run.exitCode, c.expectedCode) << "build/kade-os2";
  }
  if (c.expectedDat != nullptr) {
    EXPECT_TRUE(sameBytes(expected.files.at("FILESBBS.DAT"), c.expectedDat())) << "build/kade-os2";
  }
  EXPECT_EQ(actual.run.out, out);
  EXPECT_EQ(actual.run.exitCode, expected.run.exitCode);
  EXPECT_EQ(actual.run.err, "");
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    EXPECT_TRUE(sameBytes(actual.files.at(name), bytes)) << name;
  }
  EXPECT_EQ(actual.oldFileGone, expected.oldFileGone);
}

}  // namespace
}  // namespace kadetest
