// Dates of the proleptic Gregorian calendar and the packed FAT date and time
// that the records keep: packed, unpacked, and read from and written as the
// texts YYYY-MM-DD and HH:MM:SS. Freestanding: the host services, the
// emulation layers and kade.exe's services pack file times through it, and
// the companion programs read and write the records' dates with it.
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

// The days of a month (1 .. 12) of year.
int daysInMonth(int64_t year, int month);

// The packed date of a day from 1980-01-01 to 2107-12-31 and the packed time
// of hour, minute and an even second, as they are (nothing checked).
uint16_t packFatDate(int year, int month, int day);
uint16_t packFatTime(int hour, int minute, int second);

// The date and time that a packed date and time hold (the fields as packed,
// whether or not they make a day).
CivilTime unpackFat(uint16_t date, uint16_t time);

// The texts of a packed date and time.
const uint16_t kFatDateTextSize = 11;  // YYYY-MM-DD and its NUL
const uint16_t kFatTimeTextSize = 9;   // HH:MM:SS and its NUL
void formatFatDate(uint16_t date, char* text);
void formatFatTime(uint16_t time, char* text);

enum FatTextRead : uint8_t {
  kFatTextRead = 0,
  kFatTextMalformed,   // not YYYY-MM-DD from 1980 to 2107, or HH:MM:SS to 23:59:59
  kFatTextNoSuchDay,   // a date of the form whose day the month does not have
  kFatTextOddSeconds,  // a time of the form with an odd second, which FAT cannot hold
};

// Reads a date YYYY-MM-DD or a time HH:MM:SS (NUL-terminated) into its
// packed word; *packed is set only when the text is read.
FatTextRead parseFatDate(const char* text, uint16_t* date);
FatTextRead parseFatTime(const char* text, uint16_t* time);

#endif  // KADE_PLATFORM_FAT_TIME_H_
