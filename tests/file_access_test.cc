// Database file access: the line for a file that cannot be opened, on every
// build and for every database file; and, on the host services, the retries
// with their "*OPEN!*" marker while another holder keeps the file locked, and
// the transfers at explicit offsets.
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_files.h"
#include "platform/services.h"
#include "tests/support/held_file.h"
#include "tests/support/program_runner.h"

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

// ---- Database files of 2 GiB and more, made sparse so that they cost no disk.

const uint64_t kTwoGiB = 1ull << 31;
const uint64_t kFourGiB = 1ull << 32;

// Makes the file at path size bytes long (the new bytes a hole), then writes
// tail at its last tail.size() bytes.
void extendSparse(const std::string& path, uint64_t size, const dbwriter::Bytes& tail) {
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ssize_t written = pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
  close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(tail.size()));
}

dbwriter::Bytes readRange(const std::string& path, uint64_t offset, size_t count) {
  dbwriter::Bytes bytes(count);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

// The 64-byte record of A.ZIP in area, and the same after a delete.
dbwriter::Bytes zipRecord(uint16_t area, bool deleted) {
  dbwriter::FileEntry entry;
  entry.areaNumber = area;
  entry.fileName = "A.ZIP";
  if (deleted) entry.recordFlags = dbwriter::kRecDeleted;
  dbwriter::FilesDat dat;
  dat.add(entry);
  return dat.bytes();
}

// A FILESBBS.DAT of 2 GiB + 64 bytes: area 1 begins the file, area 2 is its
// last record, at 2 GiB. Both are reached and rewritten in place.
TEST_P(FileAccessTest, FilesDatabaseOverTwoGibibytesIsScannedToItsEnd) {
  kade.writeRecords({{1, 0}, {2, static_cast<uint32_t>(kTwoGiB)}}, zipRecord(1, false));
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  extendSparse(dat, kTwoGiB + 64, zipRecord(2, false));
  Totals totals;
  totals.accepted = 2;
  totals.filesProcessed = 2;
  totals.areasProcessed = 2;
  totals.totalAreasFound = 2;
  kade.expectRun({"A.ZIP", "/D", "1", "2", "/Q"},
                 kade.runStart() + "\nDeleting A.ZIP in Areas 1, 2.\n\nProcessing Area:   N/A " +
                     areaMark(1) + " \b" + areaMark(2) + " \b\n" +
                     kade.finishWith(11, totals, kConvenienceAdvice),
                 11);
  EXPECT_TRUE(sameBytes(readRange(dat, 0, 64), zipRecord(1, true)));
  EXPECT_TRUE(sameBytes(readRange(dat, kTwoGiB, 128), zipRecord(2, true)));
  struct stat st;
  ASSERT_EQ(stat(dat.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kTwoGiB + 64);
}

// A database file of 4 GiB + 64 bytes has a length that 32 bits cannot
// hold: the run ends as for a failed read of that file (the parameter file's
// reader goes on without it), nothing is written, and the host says why.
TEST_P(FileAccessTest, FileOfFourGibibytesOrMoreIsAReadError) {
  struct TooLong {
    const char* name;
    int code;
  };
  const TooLong cases[] = {
      {"BBS.PRM", 11}, {"FILESBBS.ADX", 5}, {"SYSFILE.DAT", 5}, {"FILESBBS.DAT", 5}};
  Totals deleted;
  deleted.accepted = 1;
  deleted.filesProcessed = 1;
  deleted.areasProcessed = 1;
  deleted.totalAreasFound = 1;
  for (const TooLong& tooLong : cases) {
    SCOPED_TRACE(tooLong.name);
    ProgramFixture fresh(GetParam());
    fresh.writeRecords({{1, 0}}, zipRecord(1, false));
    std::string path = fresh.scratch().hostPath(std::string("DB/") + tooLong.name);
    dbwriter::Bytes head = dbwriter::readFile(path);
    extendSparse(path, kFourGiB + 64, dbwriter::Bytes(64, 0));
    const std::string description = "\nDeleting A.ZIP in Area 1.\n\nProcessing ";
    std::map<std::string, std::string> outs = {
        {"BBS.PRM", "Error Reading PRM file!\n" + fresh.startupLines() + description +
                        "Area:   N/A " + areaMark(1) + " \b\n" +
                        fresh.finishWith(11, deleted, kConvenienceAdvice)},
        {"FILESBBS.ADX", fresh.startupLines() + fresh.finishLines(5, 0)},
        {"SYSFILE.DAT", fresh.startupLines() + description + fresh.finishLines(5, 1)},
        {"FILESBBS.DAT", fresh.startupLines() + description + fresh.finishLines(5, 1)},
    };
    RunResult result = fresh.run({"A.ZIP", "/D", "1", "/Q"});
    EXPECT_EQ(result.out, fresh.lineEnds(fresh.banner() + outs[tooLong.name]));
    EXPECT_EQ(result.exitCode, tooLong.code);
    std::string note;
    if (GetParam() == Build::kHost || GetParam() == Build::kWin32) {
      note = fresh.lineEnds("kade: the length of " + fresh.shownDir("DB") + tooLong.name +
                            " cannot be taken (4 GiB or more, or a system failure)\n");
    }
    EXPECT_EQ(result.err, note);
    EXPECT_TRUE(sameBytes(readRange(path, 0, head.size()), head));
    bool datChanged = tooLong.code == 11;
    EXPECT_TRUE(sameBytes(readRange(fresh.scratch().hostPath("DB/FILESBBS.DAT"), 0, 64),
                          zipRecord(1, datChanged)));
  }
}

const char kOpenMarker[] = "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";

// Four attempts with a one-second pause each, for each case: the file held
// open for writing by another process (a child of the tests), without a
// lock, with a whole-file write lock or with flock, or a file the program
// may not write. The database stays as it was.
TEST_P(FileAccessTest, FilesDatabaseHeldElsewhereIsRetriedFourTimes) {
  kade.writeDatabase({{1}});
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  dbwriter::Bytes before = dbwriter::readFile(dat);
  std::string expected = kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n\nProcessing ";
  for (int i = 0; i < 4; ++i) expected += kOpenMarker;
  expected += "\nCould NOT Open " + kade.shownDir("DB") + "FILESBBS.DAT " + kade.finishLines(1, 1);
  struct Holder {
    const char* why;
    FileLock locks;
  };
  const Holder holders[] = {
      {"held for writing by another process without a lock", FileLock::kNone},
      {"write lock held by another process", FileLock::kWriteLock},
      {"flock lock held by another process", FileLock::kFlock},
  };
  for (const Holder& holder : holders) {
    if (kade.build() == Build::kWin32) break;  // the share modes: below
    SCOPED_TRACE(holder.why);
    {
      HeldFile held(dat, holder.locks);
      ASSERT_TRUE(held.held());
      kade.expectRun({"A.ZIP", "B.ZIP", "1"}, expected, 1);
    }
    EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), before));
  }
  if (kade.build() == Build::kWin32) {
    SCOPED_TRACE("held open for writing by another Windows process");
    WriteHolder holder(kade, "DB", "FILESBBS.DAT");
    ASSERT_TRUE(holder.holding());
    kade.expectRun({"A.ZIP", "B.ZIP", "1"}, expected, 1);
    EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), before));
  }
  {
    SCOPED_TRACE("read-only file");
    ASSERT_EQ(chmod(dat.c_str(), 0444), 0);
    kade.expectRun({"A.ZIP", "B.ZIP", "1"}, expected, 1);
    EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), before));
  }
}

// A second run started while the first one is writing the database is kept
// out: four attempts, the line, exit code 1, and not a byte changed by it.
// The first run is held in the middle of its scan by a full output pipe.
TEST(FileAccessSharingTest, SecondRunWhileTheFirstIsWritingIsRefused) {
  ProgramFixture kade(Build::kHost);
  dbwriter::FilesDat records;
  const int kRecords = 3000;  // their status lines overfill any pipe
  for (int i = 0; i < kRecords; ++i) {
    dbwriter::FileEntry e;
    e.areaNumber = 1;
    e.fileName = "F" + std::to_string(1000 + i) + ".ZIP";
    records.add(e);
  }
  kade.writeRecords({{1, 0}}, records.bytes());
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  const std::vector<std::string> args = {"*.ZIP", "*.ARC", "1"};

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : kade.environment()) {
    std::string entry = name;
    entry += '=';
    entry += value;
    envStrings.push_back(entry);
  }
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {buildInfo(Build::kHost).executable};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string workingDir = kade.scratch().hostPath("RUN");
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0 || dup2(out[1], 1) < 0 || dup2(devNull, 2) < 0 || dup2(devNull, 0) < 0 ||
        chdir(workingDir.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);

  // The first run holds the file once its scan has begun, and stops at a
  // status line once the pipe and its own output buffer are full: then the
  // pipe stays full and the file stays as it is.
  dbwriter::Bytes during;
  bool held = false;
  int pipeSize = fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  for (int i = 0; i < 100 && !held; ++i) {
    int unread = 0;
    ioctl(out[0], FIONREAD, &unread);
    dbwriter::Bytes now = dbwriter::readFile(dat);
    held = lockedByOther(dat) && unread == pipeSize && now == during;
    during = now;
    if (!held) usleep(200000);
  }
  ASSERT_TRUE(held);

  std::string expected = kade.runStart() + "\nChanging *.ZIP to *.ARC in Area 1.\n\nProcessing ";
  for (int i = 0; i < 4; ++i) expected += kOpenMarker;
  expected += "\nCould NOT Open " + kade.shownDir("DB") + "FILESBBS.DAT " + kade.finishLines(1, 1);
  kade.expectRun(args, expected, 1);
  EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), during));

  std::string firstOut;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) firstOut.append(chunk, got);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);
  EXPECT_NE(firstOut.find("Updates Accepted : " + std::to_string(kRecords) + "\n"),
            std::string::npos);
}

// ---- The host services in this process.

// What holds the file while the open is tried: nothing, another process
// holding it open for writing without a lock, with a whole-file write lock
// or with flock, one holding it open for reading with flock; or the file is
// read-only or missing.
enum class Holder { kNone, kWriter, kWriteLock, kFlock, kReader, kReadOnlyFile, kMissingFile };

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
      {"held for writing without a lock", Holder::kWriter, kOpenReadWriteDenyWrite, 2, 2, false},
      {"write lock held", Holder::kWriteLock, kOpenReadWriteDenyWrite, 1, 1, false},
      {"flock held by a writer, a count below 1 makes one attempt", Holder::kFlock,
       kOpenReadWriteDenyWrite, -3, 1, false},
      {"a reader with flock is no holder", Holder::kReader, kOpenReadWriteDenyWrite, 4, 0, true},
      {"read-only file, count 0", Holder::kReadOnlyFile, kOpenReadWriteDenyWrite, 0, 1, false},
      {"writers never stand in a reading open's way", Holder::kWriteLock, kOpenReadDenyNone, 3, 0,
       true},
      {"missing file gets no attempt", Holder::kMissingFile, kOpenReadWriteDenyWrite, 4, 0, false},
      {"free file", Holder::kNone, kOpenReadWriteDenyWrite, 4, 0, true},
  };
  ScratchDir scratch;
  for (const OpenCase& openCase : cases) {
    SCOPED_TRACE(openCase.why);
    std::string path = scratch.hostPath("FILESBBS.DAT");
    std::remove(path.c_str());
    if (openCase.holder != Holder::kMissingFile) scratch.write("FILESBBS.DAT", "records");
    std::unique_ptr<HeldFile> held;
    if (openCase.holder == Holder::kWriter) {
      held = std::make_unique<HeldFile>(path, FileLock::kNone);
    } else if (openCase.holder == Holder::kWriteLock) {
      held = std::make_unique<HeldFile>(path, FileLock::kWriteLock);
    } else if (openCase.holder == Holder::kFlock) {
      held = std::make_unique<HeldFile>(path, FileLock::kFlock);
    } else if (openCase.holder == Holder::kReader) {
      held = std::make_unique<HeldFile>(path, FileLock::kFlock, O_RDONLY);
    }
    if (held) {
      ASSERT_TRUE(held->held());
    }
    if (openCase.holder == Holder::kReadOnlyFile) chmod(path.c_str(), 0444);

    bool opened = false;
    std::string text = openInChild(path, openCase, &opened);
    std::string expected;
    for (int i = 0; i < openCase.markers; ++i) expected += kOpenMarker;
    if (!openCase.opens) expected += "\nCould NOT Open " + path + " ";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(opened, openCase.opens);
  }
}

TEST(FileAccessHostTest, TransfersAtExplicitOffsets) {
  ScratchDir scratch;
  std::string path = scratch.hostPath("SYSFILE.DAT");
  dbwriter::Bytes content(300);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  scratch.write("SYSFILE.DAT", content);
  int16_t handle = openWithRetry(path.c_str(), kOpenReadWriteDenyWrite, 1);
  ASSERT_GT(handle, 2);
  uint32_t length = 0;
  EXPECT_TRUE(fileLength(handle, &length));
  EXPECT_EQ(length, 300u);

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
  EXPECT_EQ(dbwriter::readFile(path).size(), 300u);
}

}  // namespace
}  // namespace kadetest
