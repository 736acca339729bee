// TZ values of the POSIX form read by hand, and the changes of each year
// computed on the calendar of platform/fat_time.h, with no C library time
// call.
#include "platform/time_zone.h"

#include "platform/fat_time.h"

const char kDefaultTimeZone[] = "PST08";

namespace {

const int32_t kHour = 3600;

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name of three or more letters, or <...> around three or more letters,
// digits, "+" and "-".
bool parseName(const char** p) {
  const char* q = *p;
  int length = 0;
  if (*q == '<') {
    ++q;
    while (isLetter(*q) || isDigit(*q) || *q == '+' || *q == '-') {
      ++q;
      ++length;
    }
    if (*q != '>' || length < 3) return false;
    *p = q + 1;
    return true;
  }
  while (isLetter(*q)) {
    ++q;
    ++length;
  }
  if (length < 3) return false;
  *p = q;
  return true;
}

// One or more digits up to limit.
bool parseNumber(const char** p, int32_t limit, int32_t* value) {
  const char* q = *p;
  if (!isDigit(*q)) return false;
  int32_t n = 0;
  while (isDigit(*q)) {
    n = n * 10 + (*q++ - '0');
    if (n > limit) return false;
  }
  *p = q;
  *value = n;
  return true;
}

// [+|-]hh[:mm[:ss]] with hours up to maxHours, as seconds ("-" negative).
bool parseClock(const char** p, int32_t maxHours, int32_t* seconds) {
  const char* q = *p;
  int32_t sign = 1;
  if (*q == '+' || *q == '-') {
    if (*q == '-') sign = -1;
    ++q;
  }
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t rest = 0;
  if (!parseNumber(&q, maxHours, &hours)) return false;
  if (*q == ':') {
    ++q;
    if (!parseNumber(&q, 59, &minutes)) return false;
    if (*q == ':') {
      ++q;
      if (!parseNumber(&q, 59, &rest)) return false;
    }
  }
  *p = q;
  *seconds = sign * (hours * kHour + minutes * 60 + rest);
  return true;
}

// Jn, n or Mm.w.d, then an optional /time.
bool parseChange(const char** p, ZoneChange* change) {
  const char* q = *p;
  int32_t value = 0;
  change->month = 0;
  change->week = 0;
  if (*q == 'J') {
    ++q;
    if (!parseNumber(&q, 365, &value) || value < 1) return false;
    change->kind = ZoneChange::kJulianDay;
    change->day = static_cast<uint16_t>(value);
  } else if (*q == 'M') {
    ++q;
    int32_t month = 0;
    int32_t week = 0;
    if (!parseNumber(&q, 12, &month) || month < 1 || *q++ != '.') return false;
    if (!parseNumber(&q, 5, &week) || week < 1 || *q++ != '.') return false;
    if (!parseNumber(&q, 6, &value)) return false;
    change->kind = ZoneChange::kMonthWeekDay;
    change->month = static_cast<uint8_t>(month);
    change->week = static_cast<uint8_t>(week);
    change->day = static_cast<uint16_t>(value);
  } else {
    if (!parseNumber(&q, 365, &value)) return false;
    change->kind = ZoneChange::kDayOfYear;
    change->day = static_cast<uint16_t>(value);
  }
  change->seconds = 2 * kHour;
  if (*q == '/') {
    ++q;
    if (!parseClock(&q, 167, &change->seconds)) return false;
  }
  *p = q;
  return true;
}

ZoneChange monthWeekDay(int month, int week, int weekday) {
  ZoneChange change;
  change.kind = ZoneChange::kMonthWeekDay;
  change.month = static_cast<uint8_t>(month);
  change.week = static_cast<uint8_t>(week);
  change.day = static_cast<uint16_t>(weekday);
  change.seconds = 2 * kHour;
  return change;
}

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days since 1970-01-01 of the day of change in year.
int64_t changeDay(const ZoneChange& change, int64_t year) {
  int64_t january1 = daysFromCivil(year, 1, 1);
  switch (change.kind) {
    case ZoneChange::kJulianDay:
      return january1 + change.day - 1 + (isLeapYear(year) && change.day >= 60 ? 1 : 0);
    case ZoneChange::kDayOfYear:
      return january1 + change.day;
    case ZoneChange::kMonthWeekDay:
      break;
  }
  int64_t first = daysFromCivil(year, change.month, 1);
  int64_t next =
      change.month == 12 ? daysFromCivil(year + 1, 1, 1) : daysFromCivil(year, change.month + 1, 1);
  // 1970-01-01 was a Thursday (weekday 4).
  int64_t firstWeekday = ((first % 7) + 11) % 7;
  int64_t day =
      first + (change.day - firstWeekday + 7) % 7 + 7 * static_cast<int64_t>(change.week - 1);
  while (day >= next) day -= 7;
  return day;
}

// The changes of year: the explicit rules, or the United States dates.
void changesOf(const TimeZoneRule& zone, int64_t year, ZoneChange* start, ZoneChange* end) {
  if (!zone.unitedStates) {
    *start = zone.start;
    *end = zone.end;
  } else if (year < 1987) {
    *start = monthWeekDay(4, 5, 0);
    *end = monthWeekDay(10, 5, 0);
  } else if (year < 2007) {
    *start = monthWeekDay(4, 1, 0);
    *end = monthWeekDay(10, 5, 0);
  } else {
    *start = monthWeekDay(3, 2, 0);
    *end = monthWeekDay(11, 1, 0);
  }
}

}  // namespace

bool parseTimeZoneRule(const char* tz, TimeZoneRule* zone) {
  if (tz == nullptr) return false;
  const char* p = tz;
  if (!parseName(&p) || !parseClock(&p, 24, &zone->standardWest)) return false;
  zone->daylight = false;
  zone->daylightWest = zone->standardWest;
  zone->unitedStates = false;
  if (*p == '\0') return true;
  if (!parseName(&p)) return false;
  zone->daylight = true;
  zone->daylightWest = zone->standardWest - kHour;
  if (*p != '\0' && *p != ',' && !parseClock(&p, 24, &zone->daylightWest)) return false;
  if (*p == '\0') {
    zone->unitedStates = true;
    return true;
  }
  if (*p++ != ',' || !parseChange(&p, &zone->start)) return false;
  if (*p++ != ',' || !parseChange(&p, &zone->end)) return false;
  return *p == '\0';
}

int64_t localSeconds(const TimeZoneRule& zone, int64_t utc) {
  // Beyond some 34,000 years from 1970 no change is looked for: such times
  // lie far outside every date that is packed, and the sums stay in range.
  const int64_t kFar = static_cast<int64_t>(1) << 40;
  if (!zone.daylight || utc < -kFar || utc > kFar) return utc - zone.standardWest;
  // The latest change at or before utc decides, among those of the years
  // around it; a start on the same instant as an end comes after it.
  int64_t year = civilFromSeconds(utc - zone.standardWest).year;
  bool inDaylight = false;
  bool found = false;
  int64_t latest = 0;
  for (int64_t y = year - 2; y <= year + 1; ++y) {
    ZoneChange start;
    ZoneChange end;
    changesOf(zone, y, &start, &end);
    int64_t startAt = changeDay(start, y) * 86400 + start.seconds + zone.standardWest;
    int64_t endAt = changeDay(end, y) * 86400 + end.seconds + zone.daylightWest;
    if (endAt <= utc && (!found || endAt > latest)) {
      latest = endAt;
      inDaylight = false;
      found = true;
    }
    if (startAt <= utc && (!found || startAt >= latest)) {
      latest = startAt;
      inDaylight = true;
      found = true;
    }
  }
  return utc - (inDaylight ? zone.daylightWest : zone.standardWest);
}
