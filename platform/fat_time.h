// Dates of the proleptic Gregorian calendar and the packed FAT date and time
// that the records keep. Freestanding: the host services, the emulation
// layers and kade.exe's services pack file times through it.
#ifndef KADE_PLATFORM_FAT_TIME_H_
#define KADE_PLATFORM_FAT_TIME_H_

#include <stdint.h>

struct CivilTime {
  int64_t year;
  int month;  // 1 .. 12
  int day;    // 1 .. 31
  int hour;
  int minute;
  int second;  // 0 .. 59, or 60 for a leap second
};

// Days since 1970-01-01 of a date (month 1 .. 12, day from 1).
int64_t daysFromCivil(int64_t year, int month, int day);

// The date and time of seconds since 1970-01-01 00:00:00 (negative before).
CivilTime civilFromSeconds(int64_t seconds);

// Packs a date and time as FAT keeps them: seconds rounded down to even, a
// leap second taken as :59. A year before 1980 gives 1980-01-01 00:00:00, a
// year after 2107 gives 2107-12-31 23:59:58, the first and last times that
// the packed date and time can hold.
void packFatCivil(const CivilTime& t, uint16_t* date, uint16_t* time);

#endif  // KADE_PLATFORM_FAT_TIME_H_
