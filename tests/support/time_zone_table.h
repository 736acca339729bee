// The table of (TZ, instant) pairs that every build's record dates and times
// are tested on: for each TZ value, one second before each change between
// standard and daylight time from 1980 to 2107 and the change itself, the
// first and last local seconds that the packed date holds with the seconds
// beyond them, and two instants of 2021. Each instant carries the packed
// local date and time that the C library gives for it under the same rules
// spelt out in full (a daylight name without rules spelt with the United
// States rules of that year), clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58.
#ifndef KADE_TESTS_SUPPORT_TIME_ZONE_TABLE_H_
#define KADE_TESTS_SUPPORT_TIME_ZONE_TABLE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace kadetest {

struct ZoneInstant {
  int64_t utc;  // seconds since 1970-01-01 00:00:00 UTC
  uint16_t date;
  uint16_t time;
};

struct ZoneCases {
  std::string tz;
  std::vector<ZoneInstant> instants;  // in time order
};

// The whole table, made once.
const std::vector<ZoneCases>& zoneTable();

// Packs a local date and time as the records keep it, with the clamps.
void packExpected(int64_t year, int month, int day, int hour, int minute, int second,
                  uint16_t* date, uint16_t* time);

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_TIME_ZONE_TABLE_H_
