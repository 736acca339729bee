// The time zone of a TZ of the POSIX form and the packed FAT date and time:
// the forms taken and refused, the table of every change from 1980 to 2107,
// the rules the table cannot show (a daylight time all year, times beyond
// 24 hours, the day counts of leap years), and the clamps.
#include "platform/time_zone.h"

#include <stdint.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/fat_time.h"
#include "tests/support/time_zone_table.h"

namespace {

using kadetest::packExpected;
using kadetest::ZoneCases;
using kadetest::ZoneInstant;
using kadetest::zoneTable;

// The packed local date and time of utc under tz, which must be of the form.
void packUnder(const char* tz, int64_t utc, uint16_t* date, uint16_t* time) {
  TimeZoneRule zone;
  ASSERT_TRUE(parseTimeZoneRule(tz, &zone)) << tz;
  packFatCivil(civilFromSeconds(localSeconds(zone, utc)), date, time);
}

uint16_t fatDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t fatTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(TimeZoneTest, POSIXFormsAreTakenAndOthersRefused) {
  struct Case {
    const char* tz;
    bool taken;
    int32_t standardWest;
    int32_t daylightWest;  // with a daylight name
  } cases[] = {
      {"UTC0", true, 0, 0},
      {"PST08", true, 8 * 3600, 8 * 3600},
      {"abc+3", true, 3 * 3600, 3 * 3600},
      {"IST-5:30", true, -(5 * 3600 + 30 * 60), -(5 * 3600 + 30 * 60)},
      {"ABC24:59:59", true, 24 * 3600 + 59 * 60 + 59, 24 * 3600 + 59 * 60 + 59},
      {"ABC-0:1:2", true, -62, -62},
      {"EST5EDT", true, 5 * 3600, 4 * 3600},
      {"EST+5EDT+3", true, 5 * 3600, 3 * 3600},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true, 3 * 3600, 2 * 3600},
      {"<+0545>-5:45", true, -(5 * 3600 + 45 * 60), -(5 * 3600 + 45 * 60)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", true, -3600, -7200},
      {"EST5EDT,M3.2.0/2:00:00,M11.1.0/2", true, 5 * 3600, 4 * 3600},
      {"EST5EDT4,0/0,J365/25", true, 5 * 3600, 4 * 3600},
      {"AAA1BBB,J1/167,365/-167:59:59", true, 3600, 0},
      {nullptr, false, 0, 0},
      {"", false, 0, 0},
      {"Europe/Berlin", false, 0, 0},
      {":Europe/Berlin", false, 0, 0},
      {"/usr/share/zoneinfo/UTC", false, 0, 0},
      {"UTC", false, 0, 0},
      {"A5", false, 0, 0},
      {"ES5", false, 0, 0},
      {"EST5ED", false, 0, 0},
      {"EST5 ", false, 0, 0},
      {"EST25", false, 0, 0},
      {"EST5:60", false, 0, 0},
      {"EST5:30:60", false, 0, 0},
      {"EST5:", false, 0, 0},
      {"EST-", false, 0, 0},
      {"<AB>3", false, 0, 0},
      {"<ABC3", false, 0, 0},
      {"<A_C>3", false, 0, 0},
      {"EST5,M3.2.0,M11.1.0", false, 0, 0},
      {"EST5EDT,", false, 0, 0},
      {"EST5EDT,M3.2.0", false, 0, 0},
      {"EST5EDT,M3.2.0,", false, 0, 0},
      {"EST5EDT,M3.2.0,M11.1.0,", false, 0, 0},
      {"EST5EDT,M3.2.0,M11.1.0x", false, 0, 0},
      {"EST5EDT,M0.2.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M13.2.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.0.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.6.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.2.7,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.2,M11.1.0", false, 0, 0},
      {"EST5EDT,J0,J365", false, 0, 0},
      {"EST5EDT,J366,J1", false, 0, 0},
      {"EST5EDT,366,1", false, 0, 0},
      {"EST5EDT,J1/168,J365", false, 0, 0},
      {"EST5EDT,J1/,J365", false, 0, 0},
      {"EST5EDT25,J1,J365", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz == nullptr ? "(null)" : c.tz);
    TimeZoneRule zone;
    ASSERT_EQ(parseTimeZoneRule(c.tz, &zone), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(zone.standardWest, c.standardWest);
    EXPECT_EQ(zone.daylightWest, c.daylightWest);
  }
}

// Every instant of the table, converted without the C library.
TEST(TimeZoneTest, EveryChangeFrom1980To2107GivesTheTablesLocalTime) {
  size_t instants = 0;
  for (const ZoneCases& zone : zoneTable()) {
    for (const ZoneInstant& instant : zone.instants) {
      uint16_t date = 0;
      uint16_t time = 0;
      packUnder(zone.tz.c_str(), instant.utc, &date, &time);
      EXPECT_EQ(date, instant.date) << zone.tz << " " << instant.utc;
      EXPECT_EQ(time, instant.time) << zone.tz << " " << instant.utc;
    }
    instants += zone.instants.size();
  }
  // Two changes a year in each of the nine zones with daylight time, two
  // instants each, besides the boundaries and 2021.
  EXPECT_GE(instants, 9u * 128 * 2 * 2);
}

// Cases worked out by hand, beside the table's: the United States dates of
// each period, daylight time all year, change times beyond a day and before
// midnight, the day counts of leap years, the last weekday of a month.
TEST(TimeZoneTest, RulesWorkedOutByHand) {
  struct Case {
    const char* tz;
    int64_t utc;
    uint16_t date;
    uint16_t time;
  } cases[] = {
      // 1986: the last Sunday of April (the 27th) 02:00 EST is 07:00 UTC.
      {"EST5EDT", 514969199, fatDate(1986, 4, 27), fatTime(1, 59, 58)},
      {"EST5EDT", 514969200, fatDate(1986, 4, 27), fatTime(3, 0, 0)},
      // 1987: the first Sunday of April (the 5th).
      {"EST5EDT", 544604399, fatDate(1987, 4, 5), fatTime(1, 59, 58)},
      {"EST5EDT", 544604400, fatDate(1987, 4, 5), fatTime(3, 0, 0)},
      // 2006: the last Sunday of October (the 29th), 02:00 EDT = 06:00 UTC.
      {"EST5EDT", 1162101599, fatDate(2006, 10, 29), fatTime(1, 59, 58)},
      {"EST5EDT", 1162101600, fatDate(2006, 10, 29), fatTime(1, 0, 0)},
      // 2021: the second Sunday of March and the first of November.
      {"EST5EDT", 1615705198, fatDate(2021, 3, 14), fatTime(1, 59, 58)},
      {"EST5EDT", 1615705200, fatDate(2021, 3, 14), fatTime(3, 0, 0)},
      {"EST5EDT", 1636264798, fatDate(2021, 11, 7), fatTime(1, 59, 58)},
      {"EST5EDT", 1636264800, fatDate(2021, 11, 7), fatTime(1, 0, 0)},
      // CET with the United States dates at 02:00 local: 2021-03-14 01:00 UTC.
      {"CET-1CEST", 1615683599, fatDate(2021, 3, 14), fatTime(1, 59, 58)},
      {"CET-1CEST", 1615683600, fatDate(2021, 3, 14), fatTime(3, 0, 0)},
      // 2040: 2040-11-04 02:00 CEST is 00:00 UTC.
      {"CET-1CEST", 2235599999, fatDate(2040, 11, 4), fatTime(1, 59, 58)},
      {"CET-1CEST", 2235600000, fatDate(2040, 11, 4), fatTime(1, 0, 0)},
      // The European rules: 2021-10-31 03:00 CEST is 01:00 UTC.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635642000, fatDate(2021, 10, 31), fatTime(2, 0, 0)},
      // Daylight time all year: the end on Dec 31 at 25:00 meets the start.
      {"EST5EDT4,0/0,J365/25", 1704085199, fatDate(2024, 1, 1), fatTime(0, 59, 58)},
      {"EST5EDT4,0/0,J365/25", 1704085200, fatDate(2024, 1, 1), fatTime(1, 0, 0)},
      {"EST5EDT4,0/0,J365/25", 1719792000, fatDate(2024, 6, 30), fatTime(20, 0, 0)},
      // -2 on the last Sunday of March 2024 (the 31st): 03-30 22:00 at -03
      // is 03-31 01:00 UTC.
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1711846799, fatDate(2024, 3, 30), fatTime(21, 59, 58)},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1711846800, fatDate(2024, 3, 30), fatTime(23, 0, 0)},
      // 167 hours after midnight of January 1 2024 (UTC1): Jan 7 23:00.
      {"AAA-1BBB,J1/167,J300", 1704664799, fatDate(2024, 1, 7), fatTime(22, 59, 58)},
      {"AAA-1BBB,J1/167,J300", 1704664800, fatDate(2024, 1, 8), fatTime(0, 0, 0)},
      // J60 is March 1 in a leap year too; 59 is February 29 there.
      {"AAA0BBB,J60/0,J300", 1709251199, fatDate(2024, 2, 29), fatTime(23, 59, 58)},
      {"AAA0BBB,J60/0,J300", 1709251200, fatDate(2024, 3, 1), fatTime(1, 0, 0)},
      {"AAA0BBB,59/0,J300", 1709164799, fatDate(2024, 2, 28), fatTime(23, 59, 58)},
      {"AAA0BBB,59/0,J300", 1709164800, fatDate(2024, 2, 29), fatTime(1, 0, 0)},
      {"AAA0BBB,59/0,J300", 1677628800, fatDate(2023, 3, 1), fatTime(1, 0, 0)},
      // Week 5 is the last: the 29th of June 2025, which has five Sundays,
      // and the 23rd of February 2025, which has four.
      {"AAA0BBB,M6.5.0/0,J300", 1751155199, fatDate(2025, 6, 28), fatTime(23, 59, 58)},
      {"AAA0BBB,M6.5.0/0,J300", 1751155200, fatDate(2025, 6, 29), fatTime(1, 0, 0)},
      {"AAA0BBB,M2.5.0/0,J300", 1740268799, fatDate(2025, 2, 22), fatTime(23, 59, 58)},
      {"AAA0BBB,M2.5.0/0,J300", 1740268800, fatDate(2025, 2, 23), fatTime(1, 0, 0)},
      // The southern hemisphere: daylight time over the turn of the year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1704067200, fatDate(2024, 1, 1), fatTime(11, 0, 0)},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1719792000, fatDate(2024, 7, 1), fatTime(10, 0, 0)},
  };
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    packUnder(c.tz, c.utc, &date, &time);
    EXPECT_EQ(date, c.date) << c.tz << " " << c.utc;
    EXPECT_EQ(time, c.time) << c.tz << " " << c.utc;
  }
}

TEST(TimeZoneTest, FarInstantsStayInRange) {
  TimeZoneRule zone;
  ASSERT_TRUE(parseTimeZoneRule("EST5EDT", &zone));
  for (int64_t utc : {INT64_MIN / 2, -(static_cast<int64_t>(1) << 41), INT64_MAX / 2}) {
    uint16_t date = 0;
    uint16_t time = 0;
    packFatCivil(civilFromSeconds(localSeconds(zone, utc)), &date, &time);
    uint16_t expectedDate = 0;
    uint16_t expectedTime = 0;
    packExpected(utc < 0 ? 1979 : 2108, 1, 1, 0, 0, 0, &expectedDate, &expectedTime);
    EXPECT_EQ(date, expectedDate) << utc;
    EXPECT_EQ(time, expectedTime) << utc;
  }
}

TEST(FatTimeTest, DatesAndTimesAreClampedAndSecondsEven) {
  struct Case {
    CivilTime t;
    uint16_t date;
    uint16_t time;
  } cases[] = {
      {{1979, 12, 31, 23, 59, 59}, fatDate(1980, 1, 1), 0},
      {{1, 6, 15, 12, 0, 0}, fatDate(1980, 1, 1), 0},
      {{1980, 1, 1, 0, 0, 1}, fatDate(1980, 1, 1), 0},
      {{1980, 1, 1, 0, 0, 3}, fatDate(1980, 1, 1), fatTime(0, 0, 2)},
      {{2016, 12, 31, 23, 59, 60}, fatDate(2016, 12, 31), fatTime(23, 59, 58)},
      {{2107, 12, 31, 23, 59, 59}, fatDate(2107, 12, 31), fatTime(23, 59, 58)},
      {{2108, 1, 1, 0, 0, 0}, fatDate(2107, 12, 31), fatTime(23, 59, 58)},
      {{30000, 1, 1, 0, 0, 0}, fatDate(2107, 12, 31), fatTime(23, 59, 58)},
  };
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    packFatCivil(c.t, &date, &time);
    EXPECT_EQ(date, c.date) << c.t.year;
    EXPECT_EQ(time, c.time) << c.t.year;
  }
}

TEST(FatTimeTest, CivilDatesRoundTrip) {
  for (int64_t days : {-719468LL, -1LL, 0LL, 3652LL, 11016LL, 50403LL, 2932896LL}) {
    CivilTime t = civilFromSeconds(days * 86400 + 3723);
    EXPECT_EQ(daysFromCivil(t.year, t.month, t.day), days);
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 3723);
  }
  CivilTime leap = civilFromSeconds(951782400);  // 2000-02-29 00:00:00 UTC
  EXPECT_EQ(leap.year, 2000);
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
  CivilTime before = civilFromSeconds(-1);
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
}

TEST(FatTimeTest, TextsAreReadAndWrittenAsThePackedWordsHoldThem) {
  struct Case {
    const char* date;
    const char* time;
    FatTextRead dateRead;
    FatTextRead timeRead;
  } cases[] = {
      {"1980-01-01", "00:00:00", kFatTextRead, kFatTextRead},
      {"2107-12-31", "23:59:58", kFatTextRead, kFatTextRead},
      {"2000-02-29", "13:45:30", kFatTextRead, kFatTextRead},
      {"2100-02-29", "23:59:59", kFatTextNoSuchDay, kFatTextOddSeconds},
      {"1995-00-10", "24:00:00", kFatTextNoSuchDay, kFatTextMalformed},
      {"1979-12-31", "12:60:00", kFatTextMalformed, kFatTextMalformed},
      {"2108-01-01", "1:00:00", kFatTextMalformed, kFatTextMalformed},
      {"1995-6-11", "12:00:00 ", kFatTextMalformed, kFatTextMalformed},
      {"1995/06/11", "12-00-00", kFatTextMalformed, kFatTextMalformed},
      {"", "", kFatTextMalformed, kFatTextMalformed},
  };
  for (const Case& c : cases) {
    uint16_t date = 0xFFFF;
    uint16_t time = 0xFFFF;
    EXPECT_EQ(parseFatDate(c.date, &date), c.dateRead) << c.date;
    EXPECT_EQ(parseFatTime(c.time, &time), c.timeRead) << c.time;
    char text[kFatDateTextSize];
    if (c.dateRead == kFatTextRead) {
      formatFatDate(date, text);
      EXPECT_STREQ(text, c.date);
    } else {
      EXPECT_EQ(date, 0xFFFF) << c.date;
    }
    if (c.timeRead == kFatTextRead) {
      formatFatTime(time, text);
      EXPECT_STREQ(text, c.time);
    } else {
      EXPECT_EQ(time, 0xFFFF) << c.time;
    }
  }
  // Fields that make no day are written as packed.
  CivilTime odd = unpackFat(0xFFFF, 0xFFFF);
  EXPECT_EQ(odd.year, 2107);
  EXPECT_EQ(odd.month, 15);
  EXPECT_EQ(odd.day, 31);
  EXPECT_EQ(odd.hour * 10000 + odd.minute * 100 + odd.second, 316362);
  char text[kFatDateTextSize];
  formatFatDate(0xFFFF, text);
  EXPECT_STREQ(text, "2107-15-31");
  formatFatTime(0xFFFF, text);
  EXPECT_STREQ(text, "31:63:62");
  EXPECT_EQ(packFatDate(1993, 2, 1), fatDate(1993, 2, 1));
  EXPECT_EQ(packFatTime(13, 45, 31), fatTime(13, 45, 30));
}

}  // namespace
