// Civil dates by days since 1970 (the era arithmetic of the proleptic
// Gregorian calendar: 400 years are 146,097 days) and the packed FAT date and
// time.
#include "platform/fat_time.h"

// Years run from March here, so a leap day comes last in its year and month lengths need no leap
// test. 2000-03-01 has era 5 and zeros below it: 5 * 146097 - 719468 = 11017.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; the -399 makes it round down, so year -1 falls in era -1 and
  // yearOfEra stays 0 .. 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // A negative remainder borrows a day: second -1 becomes day -1 with rest 86399, 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing. The last term keeps the era's final day, 146096, in
  // year 399: 145999 / 365, not 146000 / 365.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

void packFatCivil(const CivilTime& t, uint16_t* date, uint16_t* time) {
  if (t.year < 1980) {
    *date = (1 << 5) | 1;  // 1980-01-01
    *time = 0;
    return;
  }
  if (t.year > 2107) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);  // 23:59:58
    return;
  }
  int second = t.second > 59 ? 59 : t.second;
  *date = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  *time = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (second / 2));
}
