// Civil dates by days since 1970 (the era arithmetic of the proleptic
// Gregorian calendar: 400 years are 146,097 days) and the packed FAT date and
// time.
#include "platform/fat_time.h"

// Counts from 0000-03-01, which lies 719,468 days before 1970-01-01. For 1970-01-01 itself the
// year becomes 1969, era 4 and year 369 of it, day 306: 584,388 + 135,080 - 719,468 = 0.
int64_t daysFromCivil(int64_t year, int month, int day) {
  // January and February belong to the year before, so a leap day is the last day of its counted
  // year and shifts no month after it.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; the shift makes it round down, so year -1 gives era -1 and
  // year 399 of it, not a negative remainder.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  // March is month 0 here. Five months from March hold 153 days, and the + 2 places the 31-day
  // months: April starts at (153 + 2) / 5 = 31.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Before 1970 the remainder is negative; -1 becomes day -1 with 86,399 seconds, 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460, the leap day ending the fourth year,
  // gives 1459 / 365 = 3; undivided by this correction it would start a fifth year.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of daysFromCivil: day 30 gives 152 / 153 = 0, March, and day 31
  // gives 157 / 153 = 1, April.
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
  // Years are bounded before packing because the year field has seven bits, 1980 + 0 to 1980 +
  // 127.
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
  *date = packFatDate(static_cast<int>(t.year), t.month, t.day);
  *time = packFatTime(t.hour, t.minute, second);
}

int daysInMonth(int64_t year, int month) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table unchecked, so callers must pass 1 to 12.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

uint16_t packFatDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t packFatTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

CivilTime unpackFat(uint16_t date, uint16_t time) {
  CivilTime t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0xF;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  t.second = (time & 0x1F) * 2;
  return t;
}

namespace {

// Writes value as count decimal digits (the lowest ones) at text.
void putDigits(char* text, unsigned value, int count) {
  // Filled from the right, which keeps leading zeros: 7 in two digits is "07".
  for (int i = count - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Three numbers of the given digit counts, joined by separator.
void putFields(char* text, const unsigned (&values)[3], const int (&widths)[3], char separator) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) *text++ = separator;
    putDigits(text, values[i], widths[i]);
    text += widths[i];
  }
  *text = '\0';
}

// Reads the three numbers of a text of the given digit counts joined by
// separator, and nothing after them.
bool readFields(const char* text, const int (&widths)[3], char separator, unsigned (&values)[3]) {
  for (int i = 0; i < 3; ++i) {
    // A text that ends early fails here or at the digit test, so nothing past its NUL is read.
    if (i > 0 && *text++ != separator) return false;
    values[i] = 0;
    for (int d = 0; d < widths[i]; ++d, ++text) {
      if (*text < '0' || *text > '9') return false;
      values[i] = values[i] * 10 + static_cast<unsigned>(*text - '0');
    }
  }
  return *text == '\0';
}

}  // namespace

// Fields are printed as packed, so a date word of 0 gives "1980-00-00".
void formatFatDate(uint16_t date, char* text) {
  CivilTime t = unpackFat(date, 0);
  putFields(
      text,
      {static_cast<unsigned>(t.year), static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)},
      {4, 2, 2}, '-');
}

void formatFatTime(uint16_t time, char* text) {
  CivilTime t = unpackFat(0, time);
  putFields(text,
            {static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
             static_cast<unsigned>(t.second)},
            {2, 2, 2}, ':');
}

FatTextRead parseFatDate(const char* text, uint16_t* date) {
  unsigned v[3];
  if (!readFields(text, {4, 2, 2}, '-', v) || v[0] < 1980 || v[0] > 2107) return kFatTextMalformed;
  int year = static_cast<int>(v[0]);
  int month = static_cast<int>(v[1]);
  int day = static_cast<int>(v[2]);
  // The month is tested first, since daysInMonth relies on it.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return kFatTextNoSuchDay;
  }
  *date = packFatDate(year, month, day);
  return kFatTextRead;
}

FatTextRead parseFatTime(const char* text, uint16_t* time) {
  unsigned v[3];
  if (!readFields(text, {2, 2, 2}, ':', v) || v[0] > 23 || v[1] > 59 || v[2] > 59) {
    return kFatTextMalformed;
  }
  if (v[2] % 2 != 0) return kFatTextOddSeconds;
  *time = packFatTime(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
  return kFatTextRead;
}
