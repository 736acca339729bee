// Host file facts: directory entries as the targets see them, packed FAT
// times with their clamps, and the two whole-file locks.
#include "platform/linux/linux_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::ScratchDir;

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }

  std::string make(const std::string& name, mode_t mode = 0644) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "12345";
    chmod(path.c_str(), mode);
    return path;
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

// Whether any open-file-description write lock stands on the file.
bool ofdLockStands(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool stands = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return stands;
}

TEST_F(HostFilesTest, EitherLockHeldElsewhereIsSeenAndRefusesTheOther) {
  std::string path = make("FILESBBS.DAT");
  EXPECT_FALSE(lockedByOther(path));

  int mine = open(path.c_str(), O_RDWR);
  ASSERT_TRUE(lockWholeFile(mine));
  EXPECT_TRUE(lockedByOther(path));
  int second = open(path.c_str(), O_RDWR);
  EXPECT_FALSE(lockWholeFile(second));
  close(second);
  close(mine);
  EXPECT_FALSE(lockedByOther(path));

  // A holder of only the flock lock: our attempt is refused and keeps
  // nothing of its own.
  int holder = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(lockedByOther(path));
  mine = open(path.c_str(), O_RDWR);
  EXPECT_FALSE(lockWholeFile(mine));
  EXPECT_FALSE(ofdLockStands(path));
  close(mine);
  close(holder);

  // A holder of only the open-file-description lock.
  holder = open(path.c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(lockedByOther(path));
  mine = open(path.c_str(), O_RDWR);
  EXPECT_FALSE(lockWholeFile(mine));
  close(mine);
  close(holder);
  EXPECT_FALSE(lockedByOther(path));
}

}  // namespace
