// The host build's services as the logic calls them, with paths in the
// program's DOS form: deletion outcomes, the two open modes against locks
// held elsewhere, directory-entry lookups, the current directory and the
// search for the reindexer.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/linux/update_watch.h"
#include "platform/services.h"
#include "tests/support/held_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::FileLock;
using kadetest::HeldFile;
using kadetest::ScratchDir;

namespace fs = std::filesystem;

// Fixture that maps drive C onto a fresh scratch directory through KADE_DRIVE_C, so
// "C:\\PLAIN.ZIP" in a test means dir_/plain.zip. Files are made and checked by host path but
// handed to the services in upper-case DOS form, so nearly every call also goes through the path
// translation.
class HostServicesTest : public ::testing::Test {
 protected:
  // The old value is copied into a string because the pointer from getenv need not survive the
  // setenv below. hadDrive_ keeps an unset variable apart from one set to nothing, so TearDown can
  // restore either state.
  void SetUp() override {
    dir_ = scratch_.path();
    const char* before = getenv("KADE_DRIVE_C");
    hadDrive_ = before != nullptr;
    if (hadDrive_) driveBefore_ = before;
    setenv("KADE_DRIVE_C", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadDrive_) {
      setenv("KADE_DRIVE_C", driveBefore_.c_str(), 1);
    } else {
      unsetenv("KADE_DRIVE_C");
    }
  }

  std::string make(const std::string& name, const std::string& content = "12345",
                   mode_t mode = 0644) {
    return scratch_.writeWithMode(name, content, mode);
  }

  ScratchDir scratch_;
  std::string dir_;
  std::string driveBefore_;
  bool hadDrive_ = false;
};

TEST_F(HostServicesTest, DeleteOutcomes) {
  make("plain.zip");
  make("ro.zip", "x", 0444);
  make("flocked.zip");
  make("ofdlocked.zip");
  fs::create_directory(dir_ + "/sub");
  // Both holders live until the end of the test, so their locks are still in place when the loop
  // below asks for the deletions.
  HeldFile flocked(dir_ + "/flocked.zip", FileLock::kFlock);
  HeldFile ofdLocked(dir_ + "/ofdlocked.zip", FileLock::kWriteLock);
  ASSERT_TRUE(flocked.held());
  ASSERT_TRUE(ofdLocked.held());
  // Linux itself would let a file be unlinked whatever its own mode or locks, since only the
  // directory's permissions count; the refusals for the read-only and locked files therefore have
  // to come from deleteFile. For the missing file, remains is false because it was never there.
  struct Case {
    const char* path;
    const char* host;
    DeleteOutcome outcome;
    bool remains;
  } cases[] = {
      {"C:\\PLAIN.ZIP", "plain.zip", kDeleteDone, false},
      {"C:\\RO.ZIP", "ro.zip", kDeleteAccessDenied, true},
      {"C:\\FLOCKED.ZIP", "flocked.zip", kDeleteAccessDenied, true},
      {"C:\\OFDLOCKED.ZIP", "ofdlocked.zip", kDeleteAccessDenied, true},
      {"C:\\SUB", "sub", kDeleteAccessDenied, true},
      {"C:\\MISSING.ZIP", "missing.zip", kDeleteFailed, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deleteFile(c.path), c.outcome) << c.path;
    // Asks the file system directly by host path, so the check does not depend on the lookups
    // being tested.
    EXPECT_EQ(fs::exists(dir_ + "/" + c.host), c.remains) << c.path;
  }
}

// A watch that sees every write through the file for updates and answers
// each primitive as it is told.
class RecordingWatch : public UpdateWatch {
 public:
  UpdateOpen openForUpdates(const std::string& /*hostPath*/) override { return open; }
  // Records first and answers afterwards, so a skipped or refused write is in the list too. The
  // bytes are copied with their count, as the buffer need not end in a zero.
  WriteGuard beforeUpdateWrite(const void* buffer, uint16_t count, off_t offset) override {
    const char* bytes = static_cast<const char*>(buffer);
    writes.emplace_back(offset, std::string(bytes, count));
    return guard;
  }
  EraseVerdict erase(const std::string& /*hostPath*/) override { return verdict; }
  // Compares whole host paths exactly, so a test has to set hidden to the spelling on disk and not
  // to the DOS form.
  bool hides(const std::string& hostPath) override { return hostPath == hidden; }
  bool mayStartProgram() override { return false; }

  UpdateOpen open = UpdateOpen::kReadWrite;
  WriteGuard guard = WriteGuard::kWrite;
  // Handed back unchanged for whatever path is erased; a test fills in kind and error before it
  // calls deleteFile.
  EraseVerdict verdict;
  std::string hidden;
  std::vector<std::pair<off_t, std::string>> writes;
};

// Every write that reaches the file for updates went through the watch: the
// file holds exactly its bytes with the writes the watch saw (and let
// through) laid over them, whatever the mix of seeks and writes.
TEST_F(HostServicesTest, NoWriteReachesTheFileForUpdatesUnseenByTheWatch) {
  std::string path = make("filesbbs.dat", std::string(4096, '.'));
  for (WriteGuard guard : {WriteGuard::kWrite, WriteGuard::kSkip, WriteGuard::kRefuse}) {
    RecordingWatch watch;
    watch.guard = guard;
    setUpdateWatch(&watch);
    int16_t handle = sysOpen("C:\\FILESBBS.DAT", kOpenReadWriteDenyWrite);
    ASSERT_GT(handle, 2);
    const char* texts[] = {"first", "a longer second write", "3"};
    // Chosen to cover the middle, the end and a seek back: 21 bytes at 4090 end at 4111, so that
    // write makes the 4096-byte file 15 bytes longer, and the last one returns to offset 0.
    const uint32_t offsets[] = {100, 4090, 0};
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(sysSeek(handle, offsets[i]));
      uint16_t length = static_cast<uint16_t>(strlen(texts[i]));
      uint16_t written = sysWrite(handle, texts[i], length);
      // A skipped write still reports its full length, so the caller takes it as done; only a
      // refused one gives 0xFFFF.
      EXPECT_EQ(written, guard == WriteGuard::kRefuse ? 0xFFFF : length);
      if (i == 0) {
        // Written without a seek, to show which offset the watch is told when the position comes
        // from the write before.
        EXPECT_EQ(sysWrite(handle, "next", 4), guard == WriteGuard::kRefuse ? 0xFFFF : 4);
      }
    }
    sysClose(handle);
    // The watch is a local of this pass of the loop, so the services must let go of it before it
    // is destroyed.
    setUpdateWatch(nullptr);
    std::string shadow(4096, '.');
    // Three texts and the one "next": the watch is asked once for each sysWrite, whatever it
    // answers.
    ASSERT_EQ(watch.writes.size(), 4u);
    // After the first write, unless it failed.
    EXPECT_EQ(watch.writes[1].first, guard == WriteGuard::kRefuse ? 100 : 105);
    // Only kWrite lets bytes through; for the other two guards the expected file stays 4096 dots.
    if (guard == WriteGuard::kWrite) {
      for (const auto& write : watch.writes) {
        size_t at = static_cast<size_t>(write.first);
        // The write past the end needs the shadow grown first, from 4096 to 4111 bytes, so that
        // replace overwrites existing characters only.
        if (shadow.size() < at + write.second.size()) shadow.resize(at + write.second.size());
        shadow.replace(at, write.second.size(), write.second);
      }
    }
    std::ifstream in(path, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, shadow);
    // Truncates and refills the file, as the kWrite pass leaves it changed and longer, while each
    // pass compares against a shadow that starts as 4096 dots.
    std::ofstream(path, std::ios::binary) << std::string(4096, '.');
  }
}

// The watch decides: the file for updates opened for reading only (a write
// through it then fails), an erase counted as done, refused or failed
// without erasing, a file hidden from lookups, no program started.
TEST_F(HostServicesTest, TheWatchDecidesOpensErasesLookupsAndStarts) {
  std::string path = make("filesbbs.dat");
  std::string erased = make("a.zip");
  RecordingWatch watch;
  setUpdateWatch(&watch);
  watch.open = UpdateOpen::kReadOnly;
  // The open still succeeds although the program asked for read-write; the restriction shows only
  // at the write, which fails.
  int16_t handle = sysOpen("C:\\FILESBBS.DAT", kOpenReadWriteDenyWrite);
  ASSERT_GT(handle, 2);
  EXPECT_EQ(sysWrite(handle, "x", 1), 0xFFFF);
  sysClose(handle);
  struct Case {
    EraseVerdict::Kind kind;
    int error;
    DeleteOutcome outcome;
  };
  // With kDone the error decides: 0 counts as deleted, EPERM becomes an access refusal. The file
  // exists after every case, because the watch's verdict replaces the erase.
  const Case cases[] = {{EraseVerdict::kDone, 0, kDeleteDone},
                        {EraseVerdict::kDone, EPERM, kDeleteAccessDenied},
                        {EraseVerdict::kFailed, 0, kDeleteFailed}};
  for (const Case& c : cases) {
    watch.verdict.kind = c.kind;
    watch.verdict.error = c.error;
    EXPECT_EQ(deleteFile("C:\\A.ZIP"), c.outcome);
    EXPECT_TRUE(fs::exists(erased));
  }
  // Set in the host's lower-case spelling while the lookup below uses upper case, so the watch
  // must be asked with the path already translated.
  watch.hidden = erased;
  EXPECT_FALSE(fileExists("C:\\A.ZIP"));
  // Were it started, it would take the test process over and fail it.
  make("tirva.exe", "#!/bin/sh\nexit 1\n", 0755);
  ProgramStart start = {};
  start.name = "C:\\TIRVA.EXE";
  start.arg0 = "TIRVA";
  runProgram(&start);
  setUpdateWatch(nullptr);
  // The contents must be as made: the failed one-byte write left no trace.
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "12345");
}

TEST_F(HostServicesTest, ReadWriteOpenFailsWhileLockedOrReadOnly) {
  make("filesbbs.dat");
  make("ro.dat", "x", 0444);
  fs::create_directory(dir_ + "/sub");
  struct Case {
    const char* path;
    // When false, lock and holderAccess have no effect, as no holder is created.
    bool held;  // filesbbs.dat held by another process, with lock, open with holderAccess
    FileLock lock;
    uint8_t mode;
    bool opens;
    // Most rows hold the file as a writer. The row with O_RDONLY shows that a flock lock on a
    // reading descriptor does not block the deny-write open, while the same lock on a writing one
    // goes with a refusal.
    int holderAccess = O_RDWR;
  } cases[] = {
      {"C:\\FILESBBS.DAT", false, FileLock::kFlock, kOpenReadWriteDenyWrite, true},
      {"C:\\FILESBBS.DAT", true, FileLock::kNone, kOpenReadWriteDenyWrite, false},
      {"C:\\FILESBBS.DAT", true, FileLock::kFlock, kOpenReadWriteDenyWrite, true, O_RDONLY},
      {"C:\\FILESBBS.DAT", true, FileLock::kFlock, kOpenReadWriteDenyWrite, false},
      {"C:\\FILESBBS.DAT", true, FileLock::kWriteLock, kOpenReadWriteDenyWrite, false},
      {"C:\\FILESBBS.DAT", true, FileLock::kFlock, kOpenReadDenyNone, true},
      {"C:\\FILESBBS.DAT", true, FileLock::kWriteLock, kOpenReadDenyNone, true},
      {"C:\\RO.DAT", false, FileLock::kFlock, kOpenReadWriteDenyWrite, false},
      {"C:\\RO.DAT", false, FileLock::kFlock, kOpenReadDenyNone, true},
      {"C:\\SUB", false, FileLock::kFlock, kOpenReadDenyNone, false},
      {"C:\\MISSING.DAT", false, FileLock::kFlock, kOpenReadDenyNone, false},
  };
  for (const Case& c : cases) {
    // Scoped to one pass, so a holder is gone before the next case opens the file.
    std::unique_ptr<HeldFile> holder;
    if (c.held) {
      holder = std::make_unique<HeldFile>(dir_ + "/filesbbs.dat", c.lock, c.holderAccess);
      ASSERT_TRUE(holder->held());
    }
    int16_t handle = sysOpen(c.path, c.mode);
    EXPECT_EQ(handle != -1, c.opens) << c.path << " mode " << int(c.mode);
    if (handle == -1) continue;
    EXPECT_GT(handle, 2);
    EXPECT_EQ(sysClose(handle), 0);
  }
}

TEST_F(HostServicesTest, ReadWriteOpenKeepsOthersOutUntilClosed) {
  make("filesbbs.dat");
  int16_t held = sysOpen("C:\\FILESBBS.DAT", kOpenReadWriteDenyWrite);
  ASSERT_GT(held, 2);
  // Both opens come from this same process, so the exclusion has to belong to the open descriptor
  // and not to the process.
  EXPECT_EQ(sysOpen("C:\\FILESBBS.DAT", kOpenReadWriteDenyWrite), -1);
  EXPECT_EQ(deleteFile("C:\\FILESBBS.DAT"), kDeleteAccessDenied);
  int16_t reader = sysOpen("C:\\FILESBBS.DAT", kOpenReadDenyNone);
  EXPECT_GT(reader, 2);
  sysClose(reader);
  sysClose(held);
  // Opening again after the close shows that the lock went with the handle.
  held = sysOpen("C:\\FILESBBS.DAT", kOpenReadWriteDenyWrite);
  EXPECT_GT(held, 2);
  sysClose(held);
}

TEST_F(HostServicesTest, OrdinaryFilesOnlyAreFound) {
  make("ro.zip", "1234567", 0444);
  make(".hidden.zip");
  fs::create_directory(dir_ + "/folder.zip");
  struct timeval times[2] = {{961076759, 0}, {961076759, 0}};  // 2000-06-15 13:45:59 UTC
  utimes((dir_ + "/ro.zip").c_str(), times);
  const char* before = getenv("TZ");
  // Copied before TZ changes, for the same reason as the drive in SetUp. The expected time below
  // is in UTC, so the zone must be fixed first.
  std::string saved = before != nullptr ? before : "";
  setEnvironmentValue("TZ=UTC0");
  applyTimeZone();

  FileInfo info = {};
  ASSERT_TRUE(findFileInfo("C:\\RO.ZIP", &info));
  EXPECT_EQ(info.size, 7u);
  // Years count from 1980, so 2000 is stored as 20 in the bits above month and day.
  EXPECT_EQ(info.date, (20 << 9) | (6 << 5) | 15);
  // Seconds are stored halved: 59 becomes 29, which reads back as 58.
  EXPECT_EQ(info.time, (13 << 11) | (45 << 5) | 29);
  // Recognizable values, to show that a failed lookup leaves the caller's structure alone. The
  // last path names a file that exists on C, asked for on a drive the fixture does not map.
  FileInfo untouched = {1, 2, 3};
  for (const char* path : {"C:\\.HIDDEN.ZIP", "C:\\FOLDER.ZIP", "C:\\MISSING.ZIP", "Q:\\RO.ZIP"}) {
    EXPECT_FALSE(findFileInfo(path, &untouched)) << path;
    EXPECT_EQ(untouched.size, 1u) << path;
  }
  // fileExists is wider than findFileInfo: directories and hidden files count. A trailing
  // backslash demands a directory, so it turns RO.ZIP into a miss.
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {{"C:\\FOLDER.ZIP", true}, {"C:\\FOLDER.ZIP\\", true}, {"C:\\RO.ZIP", true},
               {"C:\\RO.ZIP\\", false},  {"C:\\.HIDDEN.ZIP", true},  {"C:\\NONE\\", false}};
  for (const Case& c : cases) EXPECT_EQ(fileExists(c.path), c.exists) << c.path;

  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Restoring the variable alone is not enough; the time zone has to be applied again for later
  // tests.
  applyTimeZone();
}

TEST_F(HostServicesTest, CurrentDirectoryIsDeliveredOnlyWhenItFits) {
  std::string fits = dir_ + "/run";
  // The 64-character name on top of the scratch path is meant to overflow the buffer. The scratch
  // path itself has to be short enough for dir_/run to fit.
  std::string tooLong = dir_ + "/" + std::string(64, 'd');
  fs::create_directory(fits);
  fs::create_directory(tooLong);
  fs::path before = fs::current_path();
  char buffer[kCurrentDirectorySize] = "kept";
  fs::current_path(tooLong);
  currentDirectory(buffer);
  EXPECT_STREQ(buffer, "kept");
  fs::current_path(fits);
  currentDirectory(buffer);
  // The directory arrives as a host path, not as C:\RUN, although drive C is mapped here.
  EXPECT_EQ(buffer, fits);
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(before);
}

// Starts runProgram in a child working in workDir with the given PATH; gives
// what the started program wrote, or "returned" when runProgram came back.
std::string startInChild(const std::string& workDir, const std::string& path) {
  std::string out = workDir + "/started.txt";
  // Removes the previous case's output, so that a child which writes nothing cannot pass on an old
  // result.
  fs::remove(out);
  pid_t child = fork();
  // A successful start replaces the calling process, so it has to happen in a child. The child
  // leaves through _exit, which skips the test program's own exit handling.
  if (child == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(2);
    setenv("PATH", path.c_str(), 1);
    setEnvironmentValue("KADE_PROBE=inherited");
    // The scripts print their arguments inside quotes, so the single blanks in the expected "/Q /B
    // 5" show that the leading blanks given here are not passed on.
    ProgramStart request = {"TIRVA.EXE", "TIRVA.EXE", {" /Q", " /B", "5", ""}};
    runProgram(&request);
    // Reached only when no program took over the child. The temporary stream closes at the end of
    // the statement, so the text is on disk before _exit.
    std::ofstream(out) << "returned";
    _exit(0);
  }
  int status = 0;
  // The output is complete only once the child has ended; a started script runs under the same
  // process id, so this waits for it too.
  waitpid(child, &status, 0);
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(HostServicesTest, ReindexerIsSoughtInTheWorkingDirectoryThenAlongPath) {
  // Makes a script that writes its tag, its argument count, three arguments and KADE_PROBE to
  // started.txt in its working directory, where startInChild reads it. The tag tells which
  // candidate ran.
  auto script = [&](const std::string& rel, const char* tag, mode_t mode = 0755) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    make(rel,
         std::string("#!/bin/sh\necho \"") + tag + " $# $1 $2 $3 $KADE_PROBE\" > started.txt\n",
         mode);
  };
  // The candidates differ in case and extension though TIRVA.EXE is always asked for: p1 matches
  // without the extension, and in p3, which has both forms, the one with .exe wins.
  script("p1/Tirva", "p1");
  script("p2/TIRVA.EXE", "p2");
  script("p3/tirva", "p3-bare");
  script("p3/tirva.exe", "p3");
  script("p4/TIRVA.EXE", "p4", 0644);
  fs::create_directories(dir_ + "/work");
  fs::create_directories(dir_ + "/empty");
  std::string work = dir_ + "/work";
  struct Case {
    std::vector<std::string> path;
    const char* started;
  } cases[] = {
      {{"p1", "p2"}, "p1 3 /Q /B 5 inherited\n"},
      {{"p2", "p1"}, "p2 3 /Q /B 5 inherited\n"},
      {{"p3", "p1"}, "p3 3 /Q /B 5 inherited\n"},
      {{"empty", "p1"}, "p1 3 /Q /B 5 inherited\n"},
      {{"empty"}, "returned"},
      // Found but not executable: a failed start, and no further search.
      {{"p4", "p1"}, "returned"},
  };
  for (const Case& c : cases) {
    std::string path;
    // Joins the entries with colons into absolute paths, so {"p1", "p2"} becomes dir_/p1:dir_/p2.
    for (const std::string& entry : c.path) path += (path.empty() ? "" : ":") + dir_ + "/" + entry;
    EXPECT_EQ(startInChild(work, path), c.started) << path;
  }
  // The working directory comes before PATH.
  script("work/tirva.exe", "work");
  // The script is put into work only after the loop; earlier it would have won over each PATH
  // tried there.
  EXPECT_EQ(startInChild(work, dir_ + "/p2"), "work 3 /Q /B 5 inherited\n");
}

}  // namespace
