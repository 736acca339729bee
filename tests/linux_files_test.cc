// Host file facts: directory entries as the targets see them, packed FAT
// times with their clamps, and the opens that deny others write.
#include "platform/linux/linux_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/held_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::ScratchDir;

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }

  std::string make(const std::string& name, mode_t mode = 0644) {
    return scratch_.writeWithMode(name, "12345", mode);
  }

  ScratchDir scratch_;
  std::string dir_;
};

TEST_F(HostFilesTest, EntriesAsTheTargetsSeeThem) {
  make("plain.zip");
  make("ro.zip", 0444);
  make("owner-writes.zip", 0200);
  make(".hidden");
  fs::create_directory(dir_ + "/sub");
  struct Case {
    const char* name;
    bool exists;
    bool isDirectory;
    bool hidden;
    bool readOnly;
  } cases[] = {
      {"plain.zip", true, false, false, false},
      {"ro.zip", true, false, false, true},
      {"owner-writes.zip", true, false, false, false},
      {".hidden", true, false, true, false},
      {"sub", true, true, false, false},
      {"sub/", true, true, false, false},
      {"plain.zip/", false, false, false, false},
      {"missing.zip", false, false, false, false},
  };
  for (const Case& c : cases) {
    HostEntry entry = {};
    ASSERT_EQ(statHostEntry(dir_ + "/" + c.name, &entry), c.exists) << c.name;
    if (!c.exists) continue;
    EXPECT_EQ(entry.isDirectory, c.isDirectory) << c.name;
    EXPECT_EQ(entry.isRegular, !c.isDirectory) << c.name;
    EXPECT_EQ(entry.hidden, c.hidden) << c.name;
    EXPECT_EQ(entry.readOnly, c.readOnly) << c.name;
    if (!c.isDirectory) {
      EXPECT_EQ(entry.size, 5u) << c.name;
    }
  }
}

uint16_t fatDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t fatTime(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

TEST(PackFatDateTimeTest, LocalTimeWithClampsAndEvenSeconds) {
  struct Case {
    time_t t;
    const char* tz;
    uint16_t date;
    uint16_t time;
  } cases[] = {
      {0, "UTC0", fatDate(1980, 1, 1), 0},
      {315532799, "UTC0", fatDate(1980, 1, 1), 0},
      {315532800, "UTC0", fatDate(1980, 1, 1), 0},
      {315532803, "", fatDate(1980, 1, 1), fatTime(0, 0, 2)},
      {961076759, "UTC0", fatDate(2000, 6, 15), fatTime(13, 45, 58)},
      {961076759, "PST08", fatDate(2000, 6, 15), fatTime(5, 45, 58)},
      // 1979-12-31 23:59:59 and 1980-01-01 00:00:00 in PST.
      {315561599, "PST08", fatDate(1980, 1, 1), 0},
      {315561600, "PST08", fatDate(1980, 1, 1), 0},
      {315561602, "PST08", fatDate(1980, 1, 1), fatTime(0, 0, 2)},
      {4354819199, "UTC0", fatDate(2107, 12, 31), fatTime(23, 59, 58)},
      {4354819200, "UTC0", fatDate(2107, 12, 31), fatTime(23, 59, 58)},
      {-100000, "UTC0", fatDate(1980, 1, 1), 0},
  };
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    packFatDateTime(c.t, c.tz, &date, &time);
    EXPECT_EQ(date, c.date) << c.t << " " << c.tz;
    EXPECT_EQ(time, c.time) << c.t << " " << c.tz;
  }
}

// Without TZ the zone is PST08, as on every build; a zone name comes from the
// system's zone data, and neither touches the process's own TZ.
TEST(PackFatDateTimeTest, WithoutTZPst08AndAZoneNameFromTheSystem) {
  const char* before = getenv("TZ");
  std::string saved = before != nullptr ? before : "";
  setenv("TZ", "EST05", 1);
  struct Case {
    const char* tz;
    uint16_t time;
  } cases[] = {{nullptr, fatTime(5, 45, 58)},
               {"UTC0", fatTime(13, 45, 58)},
               {"Europe/Berlin", fatTime(15, 45, 58)},
               {"EST05", fatTime(8, 45, 58)}};
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    packFatDateTime(961076759, c.tz, &date, &time);  // 2000-06-15 13:45:59 UTC
    EXPECT_EQ(date, fatDate(2000, 6, 15)) << (c.tz == nullptr ? "(null)" : c.tz);
    EXPECT_EQ(time, c.time) << (c.tz == nullptr ? "(null)" : c.tz);
    EXPECT_STREQ(getenv("TZ"), "EST05");
  }
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The answer of openSharedFile: 0 when it opened (the descriptor is closed
// again), else its error.
int openAnswer(const std::string& path, int flags, HostSharing sharing) {
  int error = 0;
  int fd = openSharedFile(path, flags, sharing, &error);
  if (fd < 0) return error;
  EXPECT_GT(fd, 2);
  close(fd);
  return 0;
}

// A deny-write open is refused while another process holds the file open
// for writing, with or without a lock of its own, and not while others only
// read; a lock of another's that is not a writer's (flock on a reading
// descriptor) does not stand in its way.
TEST_F(HostFilesTest, DenyWriteOpenMeetsTheOtherWritersWhateverTheirLocks) {
  std::string path = make("FILESBBS.DAT");
  struct Case {
    const char* holder;
    int flags;
    bool flockLock;
    int denyWrite;  // the answer of the deny-write open
  };
  const Case cases[] = {
      {"none", -1, false, 0},
      {"a writer without a lock", O_RDWR, false, EBUSY},
      {"a write-only writer", O_WRONLY, false, EBUSY},
      {"a writer with flock", O_RDWR, true, EBUSY},
      {"a reader", O_RDONLY, false, 0},
      {"a reader with flock", O_RDONLY, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    std::unique_ptr<kadetest::HeldFile> holder;
    if (c.flags >= 0) {
      holder = std::make_unique<kadetest::HeldFile>(
          path, c.flockLock ? kadetest::FileLock::kFlock : kadetest::FileLock::kNone, c.flags);
      ASSERT_TRUE(holder->held());
    }
    EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), c.denyWrite);
    EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kTestDenyWrite), c.denyWrite);
    EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kDenyNone), 0);
    EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyNone), 0);
  }
  // The process's own writing descriptors do not count; with one open the
  // lease says nothing, and the scan of /proc still finds another writer.
  int own = open(path.c_str(), O_RDWR);
  ASSERT_GE(own, 0);
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), 0);
  {
    kadetest::HeldFile writer(path, kadetest::FileLock::kNone, O_WRONLY);
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), EBUSY);
    EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kTestDenyWrite), EBUSY);
  }
  close(own);
}

// Deny-write opens keep each other and writing opens out by their lock,
// which no transfer of an emulator on the other side meets: no lock on the
// first 4 GiB nor on the byte at 4 GiB, no flock lock, and a reader's own
// whole-file locks still granted.
TEST_F(HostFilesTest, DenyWriteLockKeepsOpensOutAndReadersFree) {
  std::string path = make("FILESBBS.DAT");
  int error = 0;
  int mine = openSharedFile(path, O_RDWR, HostSharing::kDenyWrite, &error);
  ASSERT_GE(mine, 0);
  EXPECT_TRUE(lockedByOther(path));
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), EBUSY);
  EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kDenyWrite), EBUSY);
  EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kTestDenyWrite), EBUSY);
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyNone), EBUSY);
  EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kDenyNone), 0);

  int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct Probe {
    off_t start;
    off_t length;
  };
  const Probe probes[] = {{0, 0x100000000LL}, {0x100000000LL, 1}};
  for (const Probe& p : probes) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = p.start;
    probe.l_len = p.length;
    ASSERT_EQ(fcntl(reader, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK) << p.start;
  }
  EXPECT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
  flock(reader, LOCK_UN);
  struct flock readLock = {};
  readLock.l_type = F_RDLCK;
  readLock.l_whence = SEEK_SET;
  readLock.l_len = 0x100000000LL;
  EXPECT_EQ(fcntl(reader, F_OFD_SETLK, &readLock), 0);
  close(reader);
  close(mine);
  EXPECT_FALSE(lockedByOther(path));

  // A reader's whole-file read lock covers the byte, yet neither stands in a
  // deny-write open's way nor looks like one.
  reader = open(path.c_str(), O_RDONLY);
  readLock.l_len = 0;
  ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &readLock), 0);
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), 0);
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyNone), 0);
  close(reader);

  // Reading deny-write opens share the file with each other, and keep a
  // writing one out.
  int first = openSharedFile(path, O_RDONLY, HostSharing::kDenyWrite, &error);
  ASSERT_GE(first, 0);
  EXPECT_EQ(openAnswer(path, O_RDONLY, HostSharing::kDenyWrite), 0);
  EXPECT_EQ(openAnswer(path, O_RDWR, HostSharing::kDenyWrite), EBUSY);
  close(first);

  // A report-only open holds nothing.
  int tested = openSharedFile(path, O_RDONLY, HostSharing::kTestDenyWrite, &error);
  ASSERT_GE(tested, 0);
  EXPECT_FALSE(lockedByOther(path));
  close(tested);
}

}  // namespace
