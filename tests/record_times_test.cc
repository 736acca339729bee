// The dates and times that a rename takes into the records, on every build:
// the whole table of TZ values and instants around each change from 1980 to
// 2107, one run per TZ renaming a record for each instant; and a TZ that
// names a zone, which the Linux build and its OS/2 and DOS flavours take
// from the system's zone data and kade.exe answers with Windows' own zone
// and a note; and a zone without data, taken as UTC, with a note from the
// Linux build.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/time_zone_table.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

class RecordTimesTest : public EachBuildTest {
 protected:
  // Area 1 with a record Tnnnn.OLD for each instant, and Tnnnn.ZIP in the
  // download directory last written at it.
  void writeRecordsFor(const std::vector<ZoneInstant>& instants) {
    FilesDat dat;
    for (size_t i = 0; i < instants.size(); ++i) {
      FileEntry entry;
      entry.areaNumber = 1;
      entry.fileName = name(i, "OLD");
      dat.add(entry);
    }
    kade.writeRecords({{1, 0}}, dat.bytes());
    for (size_t i = 0; i < instants.size(); ++i) {
      std::string rel = std::string(kDownloadDirRel) + "/" + name(i, "ZIP");
      kade.scratch().write(rel, "z");
      std::string path = kade.scratch().hostPath(rel);
      timespec times[2] = {{static_cast<time_t>(instants[i].utc), 0},
                           {static_cast<time_t>(instants[i].utc), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
  }

  // Renames every record to .ZIP under tz and checks each record's date and
  // time against its instant's; gives the run's standard error.
  std::string renameAndCheck(const std::string& tz, const std::vector<ZoneInstant>& instants,
                             bool checkTimes = true) {
    SCOPED_TRACE(tz);
    writeRecordsFor(instants);
    kade.setEnv("TZ", tz);
    RunResult result = kade.run({"*.OLD", "*.ZIP", "1"});
    EXPECT_EQ(result.exitCode, 10) << result.err;
    Bytes dat = kade.readDbFile("FILESBBS.DAT");
    EXPECT_EQ(dat.size(), instants.size() * dbwriter::kDatFixedSize);
    for (size_t i = 0; checkTimes && i < instants.size(); ++i) {
      size_t at = i * dbwriter::kDatFixedSize;
      if (at + dbwriter::kDatFixedSize > dat.size()) break;
      uint16_t date =
          dat[at + dbwriter::kDatFileDateAt] | (dat[at + dbwriter::kDatFileDateAt + 1] << 8);
      uint16_t time =
          dat[at + dbwriter::kDatFileTimeAt] | (dat[at + dbwriter::kDatFileTimeAt + 1] << 8);
      EXPECT_EQ(date, instants[i].date) << "utc " << instants[i].utc;
      EXPECT_EQ(time, instants[i].time) << "utc " << instants[i].utc;
    }
    return result.err;
  }

  static std::string name(size_t i, const char* extension) {
    std::string digits = std::to_string(10000 + i % 10000);
    return "T" + digits.substr(1) + "." + extension;
  }
};
KADE_FOR_EACH_BUILD(RecordTimesTest);

TEST_P(RecordTimesTest, EveryTimeZoneOfTheTableGivesItsLocalTimes) {
  for (const ZoneCases& zone : zoneTable()) renameAndCheck(zone.tz, zone.instants);
}

// Europe/Berlin in its zone data: 2021-01-15 13:45:30 UTC is 14:45:30 CET,
// 2021-06-15 13:45:30 UTC is 15:45:30 CEST.
TEST_P(RecordTimesTest, AZoneNameIsTakenFromTheSystemOrWindows) {
  const std::vector<ZoneInstant> instants = {
      {1610718330, (41 << 9) | (1 << 5) | 15, (14 << 11) | (45 << 5) | 15},
      {1623764730, (41 << 9) | (6 << 5) | 15, (15 << 11) | (45 << 5) | 15},
  };
  bool windows = GetParam() == Build::kWin32;
  std::string err = renameAndCheck("Europe/Berlin", instants, !windows);
  const std::string note =
      "kade: TZ is not of the form std offset[dst[offset][,start[/time],end[/time]]]; the file "
      "times follow Windows' own time zone\r\n";
  EXPECT_EQ(err.find(note) != std::string::npos, windows) << err;
}

// A zone that the system has no data for: the C library takes UTC, and the
// Linux program says so on standard error (kade.exe answers it as any zone
// name, with Windows' own zone and its note).
TEST_P(RecordTimesTest, AMisspeltZoneIsTakenAsUtc) {
  const std::vector<ZoneInstant> instants = {
      {1610718330, (41 << 9) | (1 << 5) | 15, (13 << 11) | (45 << 5) | 15},
      {1623764730, (41 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 15},
  };
  bool windows = GetParam() == Build::kWin32;
  std::string err = renameAndCheck("Europe/Berlni", instants, !windows);
  if (GetParam() == Build::kHost) {
    EXPECT_EQ(err,
              "kade: there is no time zone data for TZ=Europe/Berlni; the file times are taken "
              "as UTC\n");
  } else if (!windows) {
    EXPECT_EQ(err, "");
  }
  // A zone by the path of its file (as TZ=:/etc/localtime takes the
  // machine's own) has data.
  if (GetParam() == Build::kHost) {
    const std::vector<ZoneInstant> berlin = {
        {1610718330, (41 << 9) | (1 << 5) | 15, (14 << 11) | (45 << 5) | 15},
        {1623764730, (41 << 9) | (6 << 5) | 15, (15 << 11) | (45 << 5) | 15},
    };
    EXPECT_EQ(renameAndCheck(":/usr/share/zoneinfo/Europe/Berlin", berlin), "");
  }
}

}  // namespace
}  // namespace kadetest
