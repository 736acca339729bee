// The time zone of a TZ value of the POSIX form, and the local time of an
// instant in it. Freestanding: every host build turns file times into the
// records' local dates and times through it, so the same TZ gives the same
// bytes on each of them.
//
//   std offset [dst [offset] [,start[/time],end[/time]]]
//
// std and dst are three or more letters, or <...> around three or more
// letters, digits, "+" and "-"; an offset is [+|-]hh[:mm[:ss]], hours (0 to
// 24) west of UTC, east with "-"; dst without its offset is an hour ahead of
// std. start and end are Jn (day 1 to 365, February 29 never counted), n
// (day 0 to 365, counted from January 1 = 0) or Mm.w.d (weekday d, 0 =
// Sunday, of week w, 5 = the last, of month m), each at time (02:00 when not
// given; [+|-]hh[:mm[:ss]], hours up to 167) of the local time then in force.
// A dst without rules keeps the United States rules of each year, at 02:00:
// the last Sunday of April to the last Sunday of October before 1987, the
// first Sunday of April to the last Sunday of October from 1987 to 2006, the
// second Sunday of March to the first Sunday of November from 2007.
#ifndef KADE_PLATFORM_TIME_ZONE_H_
#define KADE_PLATFORM_TIME_ZONE_H_

#include <stdint.h>

// The TZ that every build takes when TZ is not set.
extern const char kDefaultTimeZone[];

// One change between standard and daylight time in a year.
struct ZoneChange {
  enum Kind : uint8_t { kJulianDay, kDayOfYear, kMonthWeekDay };
  Kind kind;
  uint8_t month;    // kMonthWeekDay: 1 .. 12
  uint8_t week;     // kMonthWeekDay: 1 .. 5, 5 the last in the month
  uint16_t day;     // kJulianDay: 1 .. 365; kDayOfYear: 0 .. 365; kMonthWeekDay: weekday 0 .. 6
  int32_t seconds;  // after midnight of that day, in the local time in force before the change
};

struct TimeZoneRule {
  int32_t standardWest;  // seconds west of UTC in standard time
  bool daylight;         // whether a daylight time is named
  int32_t daylightWest;  // seconds west of UTC in daylight time
  bool unitedStates;     // a daylight name without rules: the United States dates of each year
  ZoneChange start;      // to daylight time, with explicit rules
  ZoneChange end;        // back to standard time, with explicit rules
};

// Parses a TZ value of the POSIX form above into zone; false for a null
// value and for any other text (a zone name such as Europe/Berlin, a value
// beginning with ":", an empty one), leaving zone unspecified.
bool parseTimeZoneRule(const char* tz, TimeZoneRule* zone);

// Seconds since 1970-01-01 00:00:00 local time, under zone, of utc (seconds
// since 1970-01-01 00:00:00 UTC). Daylight time is in force from a start
// change up to the next end change; where both fall on one instant (a
// daylight time all year, as in 0/0,J365/25) daylight time goes on.
int64_t localSeconds(const TimeZoneRule& zone, int64_t utc);

#endif  // KADE_PLATFORM_TIME_ZONE_H_
