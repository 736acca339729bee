// The OS/2 kernel call layer on this host, called directly: error numbers,
// the deny-write open, the attribute filter of the directory search, the
// current directory in DOS form, program starts and the time zone that file
// times follow.
#include "platform/emulation/os2_emulation.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os2/os2_api.h"
#include "tests/support/held_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::FileLock;
using kadetest::HeldFile;
using kadetest::ScratchDir;

namespace fs = std::filesystem;

// Each test gets a scratch directory of its own and a layer set up anew with the zone UTC0, so
// that file times come out as they were stored. A test that needs another zone calls start()
// again.
class Os2ApiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    start({"TZ=UTC0"});
  }
  void TearDown() override {
    // What a test took away, given back so that the directory can go.
    fs::permissions(dir_, fs::perms::owner_all);
  }

  // Sets the layer up with argv {"KADE"} and the given environment entries.
  void start(std::vector<std::string> entries) {
    // The strings move into a member because the pointers handed to the layer point into them.
    // They stay good after this function returns, while argv and the pointer array are gone by
    // then. A second start() replaces the strings, and with them whatever the earlier pointers led
    // to.
    environment_ = std::move(entries);
    std::vector<char*> pointers;
    for (std::string& entry : environment_) pointers.push_back(&entry[0]);
    pointers.push_back(nullptr);
    char name[] = "KADE";
    char* argv[] = {name, nullptr};
    startOs2Layer(1, argv, pointers.data());
  }

  std::string make(const std::string& name, const std::string& content = "abc",
                   mode_t mode = 0644) {
    return scratch_.writeWithMode(name, content, mode);
  }

  ScratchDir scratch_;
  std::string dir_;
  std::vector<std::string> environment_;
};

// Every case names the error and whether the file is there afterwards. The last two differ in what
// is absent: missing.txt has a directory to be looked for in, nodir/x.txt has not, which OS/2
// reports as a path error.
TEST_F(Os2ApiHostTest, DeleteGivesTheErrorNumbers) {
  make("plain.txt");
  make("ro.txt", "abc", 0444);
  make("held.txt");
  fs::create_directory(dir_ + "/sub");
  // The lock is held until the test ends. It is asserted, as without it held.txt would simply be
  // deleted and its case would fail for a misleading reason.
  HeldFile holder(dir_ + "/held.txt", FileLock::kFlock);
  ASSERT_TRUE(holder.held());
  struct Case {
    const char* name;
    Os2Result result;
    bool remains;
  } cases[] = {
      {"plain.txt", kNoError, false},
      {"ro.txt", kErrorAccessDenied, true},
      {"held.txt", kErrorSharingViolation, true},
      {"sub", kErrorAccessDenied, true},
      {"missing.txt", kErrorFileNotFound, false},
      {"nodir/x.txt", kErrorPathNotFound, false},
  };
  for (const Case& c : cases) {
    std::string path = dir_ + "/" + c.name;
    EXPECT_EQ(DosDelete(path.c_str()), c.result) << c.name;
    EXPECT_EQ(fs::exists(path), c.remains) << c.name;
  }
}

// The refusals belong to the combination of open mode and file: the read-only file and the flocked
// file both open with the deny-none read mode, and both are refused for read-write with
// deny-write. The two lock kinds must give the same sharing error.
TEST_F(Os2ApiHostTest, DenyWriteOpenRefusesReadOnlyAndLockedFiles) {
  make("data.dat");
  make("ro.dat", "abc", 0444);
  struct Case {
    const char* name;
    uint32_t mode;
    bool lock;
    FileLock kind;
    Os2Result result;
  } cases[] = {
      {"data.dat", kOpenModeReadWriteDenyWrite, false, FileLock::kFlock, kNoError},
      {"ro.dat", kOpenModeReadWriteDenyWrite, false, FileLock::kFlock, kErrorAccessDenied},
      {"ro.dat", kOpenModeReadDenyNone, false, FileLock::kFlock, kNoError},
      {"data.dat", kOpenModeReadWriteDenyWrite, true, FileLock::kFlock, kErrorSharingViolation},
      {"data.dat", kOpenModeReadWriteDenyWrite, true, FileLock::kWriteLock, kErrorSharingViolation},
      {"data.dat", kOpenModeReadDenyNone, true, FileLock::kFlock, kNoError},
  };
  for (const Case& c : cases) {
    std::string path = dir_ + "/" + c.name;
    // The holder belongs to one pass of the loop, so its lock ends with the case and the next one
    // on data.dat starts without it.
    std::unique_ptr<HeldFile> holder;
    if (c.lock) holder = std::make_unique<HeldFile>(path, c.kind);
    if (holder) {
      ASSERT_TRUE(holder->held());
    }
    Os2Handle handle = 0;
    uint32_t action = 0;
    Os2Result result = DosOpen(path.c_str(), &handle, &action, 0, kFileNormal,
                               kOpenActionOpenIfExists, c.mode, nullptr);
    EXPECT_EQ(result, c.result) << c.name << " mode " << c.mode;
    if (result == kNoError) {
      // 0 to 2 are the standard streams, so a handle in that range would send the program's file
      // output to the console.
      EXPECT_GT(handle, 2u);
      EXPECT_EQ(action, kFileExisted);
      EXPECT_EQ(DosClose(handle), kNoError);
    }
  }
}

// Here both opens come from the same process through the layer, with no outside lock. The first
// handle must keep out a second writer and a delete for as long as it is open.
TEST_F(Os2ApiHostTest, DenyWriteOpenKeepsOtherWritersOut) {
  std::string path = make("data.dat");
  Os2Handle first = 0;
  Os2Handle second = 0;
  uint32_t action = 0;
  ASSERT_EQ(DosOpen(path.c_str(), &first, &action, 0, 0, kOpenActionOpenIfExists,
                    kOpenModeReadWriteDenyWrite, nullptr),
            kNoError);
  EXPECT_EQ(DosOpen(path.c_str(), &second, &action, 0, 0, kOpenActionOpenIfExists,
                    kOpenModeReadWriteDenyWrite, nullptr),
            kErrorSharingViolation);
  EXPECT_EQ(DosDelete(path.c_str()), kErrorSharingViolation);
  DosClose(first);
}

TEST_F(Os2ApiHostTest, ResetBufferWritesOutAnOpenFileAndRefusesAClosedHandle) {
  std::string path = make("data.dat");
  Os2Handle handle = 0;
  uint32_t action = 0;
  ASSERT_EQ(DosOpen(path.c_str(), &handle, &action, 0, 0, kOpenActionOpenIfExists,
                    kOpenModeReadWriteDenyWrite, nullptr),
            kNoError);
  EXPECT_EQ(DosResetBuffer(handle), kNoError);
  ASSERT_EQ(DosClose(handle), kNoError);
  EXPECT_EQ(DosResetBuffer(handle), kErrorInvalidHandle);
}

// Attribute zero leaves out hidden files and directories, but a read-only file still counts as
// ordinary. A name that begins with a dot is taken as hidden. The specs are in upper case to show
// that the match ignores case and that the result has the directory's own spelling, ro.zip.
TEST_F(Os2ApiHostTest, SearchWithAttributeZeroFindsOrdinaryFilesOnly) {
  make("ro.zip", "12345", 0444);
  make(".hidden.zip");
  fs::create_directory(dir_ + "/folder.zip");
  struct Case {
    const char* spec;
    bool found;
  } cases[] = {{"RO.ZIP", true},
               {".HIDDEN.ZIP", false},
               {"FOLDER.ZIP", false},
               {"R?.Z*", true},
               {"none.zip", false}};
  for (const Case& c : cases) {
    std::string spec = dir_ + "/" + c.spec;
    Os2FindBuffer found;
    // Set again for each case, as the call replaces the request for a new handle with the handle
    // itself, which DosFindClose then needs.
    uint32_t search = kSearchHandleCreate;
    uint32_t count = 1;
    Os2Result result = DosFindFirst(spec.c_str(), &search, kFileNormal, &found, sizeof(found),
                                    &count, kInfoLevelStandard);
    EXPECT_EQ(result == kNoError, c.found) << c.spec;
    if (result != kNoError) continue;
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(found.name, "ro.zip");
    EXPECT_EQ(found.fileSize, 5u);
    EXPECT_EQ(found.attributes, kFileReadOnly);
    EXPECT_EQ(DosFindClose(search), kNoError);
  }
  // The folder that the search passed over is found by its path, again without regard to case. So
  // it was the attribute filter that hid it, not the lookup of the name.
  Os2FileStatus status;
  std::string folder = dir_ + "/FOLDER.ZIP";
  ASSERT_EQ(DosQueryPathInfo(folder.c_str(), kInfoLevelStandard, &status, sizeof(status)),
            kNoError);
  EXPECT_EQ(status.attributes & kFileDirectory, kFileDirectory);
}

// The zone is the starting environment's, PST08 without one; a block that
// the program puts in its information block changes nothing.
TEST_F(Os2ApiHostTest, FileTimesTakeTheTimeZoneOfTheStartingEnvironment) {
  std::string path = make("dated.zip");
  struct tm when {};
  when.tm_year = 90;  // 1990-06-01 12:00:00 UTC
  when.tm_mon = 5;
  when.tm_mday = 1;
  when.tm_hour = 12;
  // timegm reads the fields as UTC whatever the zone of the host, so the stored time is the same
  // everywhere.
  time_t t = timegm(&when);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct Case {
    std::vector<std::string> environment;
    // A DOS time has the hour from bit 11 up. Noon UTC is 7 o'clock under EST5 and 4 o'clock under
    // PST08, which names no daylight time and so stays at eight hours even in June. The date is
    // the same in all three cases.
    uint16_t time;
  } cases[] = {{{"TZ=UTC0"}, 12 << 11}, {{"A=1", "TZ=EST5"}, 7 << 11}, {{"A=1"}, 4 << 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time >> 11);
    start(c.environment);
    Os2ProcessInfo* process = nullptr;
    DosGetInfoBlocks(nullptr, &process);
    // The written \0 and the string's own terminator make the two zeros that end an environment
    // block. Were this block followed, the hour would be 11, which no case expects.
    char written[] = "TZ=UTC1\0";
    for (char* block : {process->environment, written}) {
      process->environment = block;
      Os2FileStatus status;
      ASSERT_EQ(DosQueryPathInfo(path.c_str(), kInfoLevelStandard, &status, sizeof(status)),
                kNoError);
      EXPECT_EQ(status.lastWriteDate, ((1990 - 1980) << 9) | (6 << 5) | 1);
      EXPECT_EQ(status.lastWriteTime, c.time);
    }
  }
}

TEST_F(Os2ApiHostTest, CurrentDirectoryComesInDosFormBelowAMappedDrive) {
  fs::create_directories(dir_ + "/run");
  // The current directory belongs to the whole process and must be put back before the scratch
  // directory is removed. The checks in between are EXPECTs, since a failed ASSERT would return
  // without restoring it.
  fs::path previous = fs::current_path();
  fs::current_path(dir_ + "/run");
  setenv("KADE_DRIVE_C", dir_.c_str(), 1);
  uint32_t drive = 0;
  uint32_t drives = 0;
  EXPECT_EQ(DosQueryCurrentDisk(&drive, &drives), kNoError);
  // Drives count from 1 for A, so C is 3, and its bit in the drive map is 1 << 2, or 4.
  EXPECT_EQ(drive, 3u);
  EXPECT_NE(drives & 4u, 0u);
  char buffer[8];
  // RUN needs 4 bytes with its terminator. With room for 3 the call fails and gives back the size
  // needed.
  uint32_t length = 3;
  EXPECT_EQ(DosQueryCurrentDir(0, buffer, &length), kErrorBufferOverflow);
  EXPECT_EQ(length, 4u);
  length = sizeof(buffer);
  EXPECT_EQ(DosQueryCurrentDir(0, buffer, &length), kNoError);
  EXPECT_STREQ(buffer, "RUN");

  // Without the mapping the host directory lies on no drive, so neither call has an answer to
  // give.
  unsetenv("KADE_DRIVE_C");
  EXPECT_NE(DosQueryCurrentDisk(&drive, &drives), kNoError);
  length = sizeof(buffer);
  EXPECT_NE(DosQueryCurrentDir(0, buffer, &length), kNoError);
  fs::current_path(previous);
}

TEST_F(Os2ApiHostTest, ExecPgmRunsTheWordsWithTheGivenEnvironmentAndWaits) {
  std::string out = dir_ + "/out.txt";
  make("TIRVA.EXE", "#!/bin/sh\necho \"$0|$*|$#|$TZ|$HOME\" > " + out + "\nexit 7\n", 0755);
  std::string program = dir_ + "/tirva.exe";
  // The block holds the program name, a zero, the rest of the command line and two zeros. The
  // uneven blanks check the split: the script must count three words.
  const char arguments[] = "TIRVA.EXE\0 /Q  /B  5 \0";
  const char environment[] = "TZ=PST08\0PATH=/bin:/usr/bin\0";
  // Preset so that a call that left the exit code alone would be noticed.
  Os2ResultCodes codes = {99, 99};
  char failName[32] = "";
  ASSERT_EQ(DosExecPgm(failName, sizeof(failName), kExecSynchronous, arguments, environment, &codes,
                       program.c_str()),
            kNoError);
  EXPECT_EQ(codes.termination, kTerminationExit);
  EXPECT_EQ(codes.result, 7u);
  std::ifstream in(out);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A script's $0 is the file that it runs: the name as the directory spells it.
  EXPECT_EQ(line, dir_ + "/TIRVA.EXE|/Q /B 5|3|PST08|\n");

  // Both failures must come back from the call itself. BAD.EXE has execute permission but no
  // content that the host can run, so the error shows up only when the start is tried.
  std::string missing = dir_ + "/NONE.EXE";
  EXPECT_NE(DosExecPgm(failName, sizeof(failName), kExecSynchronous, arguments, environment, &codes,
                       missing.c_str()),
            kNoError);
  make("BAD.EXE", "not a program", 0755);
  std::string bad = dir_ + "/BAD.EXE";
  EXPECT_NE(DosExecPgm(failName, sizeof(failName), kExecSynchronous, arguments, environment, &codes,
                       bad.c_str()),
            kNoError);
}

}  // namespace
