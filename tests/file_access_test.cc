// Database file access: the line for a file that cannot be opened, on every
// build and for every database file; and, on the host services, the retries
// with their "*OPEN!*" marker while another holder keeps the file locked, and
// the transfers at explicit offsets.
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/services.h"
#include "tests/program_runner.h"

namespace kadetest {
namespace {

class FileAccessTest : public EachBuildTest {};
KADE_FOR_EACH_BUILD(FileAccessTest);

TEST_P(FileAccessTest, MissingParameterFileIsReportedAndTheRunGoesOn) {
  kade.writeDatabase({{1}});
  std::remove(kade.scratch().hostPath("DB/BBS.PRM").c_str());
  kade.expectRun({"A.ZIP", "B.ZIP", "1"},
                 kade.banner() + "\nCould NOT Open " + kade.shownDir("DB") + "BBS.PRM " +
                     kade.startupLines() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
                     kade.endAfterProcessing({1}, 1),
                 0);
}

TEST_P(FileAccessTest, MissingDatabaseFileEndsTheRunWithCode1) {
  struct Missing {
    const char* name;
    std::string before;  // what the run prints between the start-up lines and the line
    uint16_t totalAreasFound;
  };
  const Missing cases[] = {
      {"FILESBBS.ADX", "", 0},
      {"SYSFILE.DAT", "\nChanging A.ZIP to B.ZIP in Area 1.\n\nProcessing ", 1},
      {"FILESBBS.DAT", "\nChanging A.ZIP to B.ZIP in Area 1.\n\nProcessing ", 1},
  };
  for (const Missing& missing : cases) {
    SCOPED_TRACE(missing.name);
    ProgramFixture fresh(GetParam());
    fresh.writeDatabase({{1}});
    std::remove(fresh.scratch().hostPath(std::string("DB/") + missing.name).c_str());
    fresh.expectRun({"A.ZIP", "B.ZIP", "1"},
                    fresh.runStart() + missing.before + "\nCould NOT Open " + fresh.shownDir("DB") +
                        missing.name + " " + fresh.finishLines(1, missing.totalAreasFound),
                    1);
  }
}

const char kOpenMarker[] = "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";

// Four attempts with a one-second pause each, for each case.
TEST_P(FileAccessTest, FilesDatabaseHeldElsewhereIsRetriedFourTimes) {
  kade.writeDatabase({{1}});
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  std::string expected = kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n\nProcessing ";
  for (int i = 0; i < 4; ++i) expected += kOpenMarker;
  expected += "\nCould NOT Open " + kade.shownDir("DB") + "FILESBBS.DAT " + kade.finishLines(1, 1);
  {
    SCOPED_TRACE("locked by another process");
    int held = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    kade.expectRun({"A.ZIP", "B.ZIP", "1"}, expected, 1);
    close(held);
  }
  {
    SCOPED_TRACE("read-only file");
    ASSERT_EQ(chmod(dat.c_str(), 0444), 0);
    kade.expectRun({"A.ZIP", "B.ZIP", "1"}, expected, 1);
  }
}

// ---- The host services in this process.

enum class Holder { kNone, kWriteLock, kFlock, kBothLocks, kReadOnlyFile, kMissingFile };

struct OpenCase {
  const char* why;
  Holder holder;
  uint8_t mode;
  int16_t retries;
  int markers;
  bool opens;
};

// Opens path in a child process with its standard output captured; gives
// the output and whether a handle above 2 came back.
std::string openInChild(const std::string& path, const OpenCase& request, bool* opened) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  consoleFlush();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    int16_t handle = openWithRetry(path.c_str(), request.mode, request.retries);
    consoleFlush();
    _exit(handle == -1 ? 0 : handle > 2 ? 3 : 1);
  }
  close(out[1]);
  std::string text;
  char chunk[512];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *opened = WIFEXITED(status) && WEXITSTATUS(status) == 3;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << "bad handle";
  return text;
}

// The failed attempts cost a second each.
TEST(FileAccessHostTest, OpenRetriesWhileTheFileIsHeld) {
  const OpenCase cases[] = {
      {"write lock held", Holder::kWriteLock, kOpenReadWriteDenyWrite, 2, 2, false},
      {"flock held, a count below 1 makes one attempt", Holder::kFlock, kOpenReadWriteDenyWrite, -3,
       1, false},
      {"read-only file, count 0", Holder::kReadOnlyFile, kOpenReadWriteDenyWrite, 0, 1, false},
      {"locks never stand in a reading open's way", Holder::kBothLocks, kOpenReadDenyNone, 3, 0,
       true},
      {"missing file gets no attempt", Holder::kMissingFile, kOpenReadWriteDenyWrite, 4, 0, false},
      {"free file", Holder::kNone, kOpenReadWriteDenyWrite, 4, 0, true},
  };
  ScratchDir scratch;
  for (const OpenCase& openCase : cases) {
    SCOPED_TRACE(openCase.why);
    std::string path = scratch.hostPath("FILESBBS.DAT");
    std::remove(path.c_str());
    int held = -1;
    if (openCase.holder != Holder::kMissingFile) {
      scratch.write("FILESBBS.DAT", "records");
      held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
    }
    if (openCase.holder == Holder::kWriteLock || openCase.holder == Holder::kBothLocks) {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    }
    if (openCase.holder == Holder::kFlock || openCase.holder == Holder::kBothLocks) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    if (openCase.holder == Holder::kReadOnlyFile) chmod(path.c_str(), 0444);

    bool opened = false;
    std::string text = openInChild(path, openCase, &opened);
    std::string expected;
    for (int i = 0; i < openCase.markers; ++i) expected += kOpenMarker;
    if (!openCase.opens) expected += "\nCould NOT Open " + path + " ";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(opened, openCase.opens);
    if (held >= 0) close(held);
  }
}

TEST(FileAccessHostTest, TransfersAtExplicitOffsets) {
  ScratchDir scratch;
  std::string path = scratch.hostPath("SYSFILE.DAT");
  fixture::Bytes content(300);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  scratch.write("SYSFILE.DAT", content);
  int16_t handle = openWithRetry(path.c_str(), kOpenReadWriteDenyWrite, 1);
  ASSERT_GT(handle, 2);
  EXPECT_EQ(fileLength(handle), 300);

  uint8_t buffer[4096] = {};
  // Asked for more than is left: what is there.
  EXPECT_EQ(readAt(handle, buffer, 4096, 200), 100);
  EXPECT_EQ(buffer[0], 200);
  EXPECT_EQ(readAt(handle, buffer, 10, 20), 10);
  EXPECT_EQ(buffer[9], 29);
  // Where the last transfer ended.
  EXPECT_EQ(readAt(handle, buffer, 10, kCurrentPosition), 10);
  EXPECT_EQ(buffer[0], 30);

  const uint8_t patch[2] = {0xAB, 0xCD};
  EXPECT_EQ(writeAt(handle, patch, 2, 5), 2);
  EXPECT_EQ(readAt(handle, buffer, 3, 4), 3);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[1], 0xAB);
  EXPECT_EQ(buffer[2], 0xCD);

  // No file: nothing read, the buffer untouched.
  buffer[0] = 0x55;
  EXPECT_EQ(readAt(0, buffer, 10, 0), 0);
  EXPECT_EQ(buffer[0], 0x55);

  EXPECT_EQ(closeFile(handle), 0);
  EXPECT_EQ(fixture::readFile(path).size(), 300u);
}

}  // namespace
}  // namespace kadetest
