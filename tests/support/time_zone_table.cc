// The expected local times come from the C library's own reading of TZ
// strings with explicit rules (glibc computes those exactly), found change by
// change by stepping through each year a day at a time.
#include "tests/support/time_zone_table.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <stdexcept>

namespace kadetest {
namespace {

// A TZ string with explicit rules that reads as the table's TZ from fromYear.
struct Spelling {
  // The first year these rules hold for; a list is in rising order of it, which rulesFor relies
  // on.
  int64_t fromYear;
  std::string rules;
};

struct Zone {
  const char* tz;
  std::vector<Spelling> spellings;  // empty: the TZ itself
};

// The United States rules of each year after a daylight name.
std::vector<Spelling> unitedStates(const std::string& zone) {
  // M4.5.0 is the last Sunday of April, M4.1.0 the first, and M3.2.0 the second Sunday of March.
  // No change time is given, so each change comes at 02:00 local time.
  return {{0, zone + ",M4.5.0,M10.5.0"},
          {1987, zone + ",M4.1.0,M10.5.0"},
          {2007, zone + ",M3.2.0,M11.1.0"}};
}

std::vector<Zone> zones() {
  return {
      {"UTC0", {}},
      {"PST08", {}},
      {"abc+3", {}},
      {"IST-5:30", {}},
      {"XYZ-11", {}},
      {"<-03>3", {}},
      {"EST5EDT", unitedStates("EST5EDT")},
      {"PST8PDT", unitedStates("PST8PDT")},
      {"CET-1CEST", unitedStates("CET-1CEST")},
      {"NPT-5:45NST", unitedStates("NPT-5:45NST")},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {}},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {}},
      {"AAA3BBB2:30:15,J60/1,J300/0:30", {}},
      {"NNN-2OOO-3,59/0,300/4", {}},
  };
}

// Sets the process's TZ for the C library, and puts the one before back.
class TzScope {
 public:
  TzScope() {
    const char* before = getenv("TZ");
    had_ = before != nullptr;
    // Copied, because the setenv in use may overwrite the text that getenv points to.
    if (had_) saved_ = before;
  }
  ~TzScope() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void use(const std::string& tz) {
    // current_ starts empty and no zone has an empty TZ, so the first call always goes through.
    if (tz == current_) return;
    setenv("TZ", tz.c_str(), 1);
    tzset();
    current_ = tz;
  }

 private:
  bool had_ = false;
  std::string saved_;
  std::string current_;
};

struct tm localOf(int64_t utc) {
  time_t t = static_cast<time_t>(utc);
  struct tm local = {};
  if (localtime_r(&t, &local) == nullptr) throw std::runtime_error("localtime_r failed");
  return local;
}

const std::string& rulesFor(const Zone& zone, int64_t year) {
  // The last spelling not later than year wins: 1990 takes the 1987 rules. The list must not be
  // empty, which casesOf sees to.
  const Spelling* chosen = &zone.spellings.front();
  for (const Spelling& s : zone.spellings) {
    if (s.fromYear <= year) chosen = &s;
  }
  return chosen->rules;
}

int64_t startOfYearUtc(int64_t year) {
  struct tm t = {};
  t.tm_year = static_cast<int>(year - 1900);
  // Day 0 would mean the last day of the December before. timegm reads the fields as UTC, whatever
  // TZ is in use.
  t.tm_mday = 1;
  return static_cast<int64_t>(timegm(&t));
}

ZoneInstant expected(int64_t utc) {
  // Reads utc under the TZ in use, so casesOf must have set the right spelling first.
  struct tm local = localOf(utc);
  ZoneInstant instant = {utc, 0, 0};
  packExpected(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
               local.tm_sec, &instant.date, &instant.time);
  return instant;
}

ZoneCases casesOf(Zone zone, TzScope* scope) {
  if (zone.spellings.empty()) zone.spellings.push_back({0, zone.tz});
  ZoneCases cases;
  cases.tz = zone.tz;
  std::vector<int64_t> instants;
  for (int64_t year = 1980; year <= 2107; ++year) {
    scope->use(rulesFor(zone, year));
    int64_t begin = startOfYearUtc(year);
    int64_t end = startOfYearUtc(year + 1);
    for (int64_t day = begin; day < end; day += 86400) {
      // Comparing the two ends of a day finds the change within it, given at most one change a
      // day.
      if (localOf(day).tm_gmtoff == localOf(day + 86400).tm_gmtoff) continue;
      // The first second with the offset of the next day.
      int64_t low = day;
      int64_t high = day + 86400;
      long after = localOf(high).tm_gmtoff;
      // Halving keeps high at the new offset and low at another until they are one second apart; a
      // day takes at most 17 rounds.
      while (high - low > 1) {
        int64_t middle = low + (high - low) / 2;
        (localOf(middle).tm_gmtoff == after ? high : low) = middle;
      }
      instants.push_back(high - 1);
      instants.push_back(high);
    }
    if (year == 1980 || year == 2107) {
      int64_t boundary = startOfYearUtc(year == 1980 ? 1980 : 2108);
      // The instant at which the local clock shows that midnight: with a tm_gmtoff of -18000 it is
      // 18000 seconds after the UTC one.
      int64_t local = boundary - localOf(boundary).tm_gmtoff;
      for (int64_t t : {boundary - 1, boundary, local - 1, local}) instants.push_back(t);
    }
    if (year == 2021) {
      instants.push_back(1610718330);  // 2021-01-15 13:45:30 UTC
      instants.push_back(1623764730);  // 2021-06-15 13:45:30 UTC
    }
  }
  std::sort(instants.begin(), instants.end());
  // Under UTC0 the local and UTC midnights are the same instant, which would otherwise stand
  // twice.
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  for (int64_t t : instants) {
    // The local year is read under the spelling left from the step before. That is enough, since
    // the spellings of one zone agree on the offset around New Year.
    int64_t year = std::min<int64_t>(std::max<int64_t>(localOf(t).tm_year + 1900LL, 1980), 2107);
    scope->use(rulesFor(zone, year));
    cases.instants.push_back(expected(t));
  }
  return cases;
}

std::vector<ZoneCases> makeTable() {
  TzScope scope;
  std::vector<ZoneCases> table;
  for (const Zone& zone : zones()) table.push_back(casesOf(zone, &scope));
  return table;
}

}  // namespace

// The date holds years since 1980 from bit 9, the month from bit 5 and the day below; the time
// holds hours from bit 11, minutes from bit 5 and halved seconds. 2021-01-15 13:45:30 gives 0x522F
// and 0x6DAF.
void packExpected(int64_t year, int month, int day, int hour, int minute, int second,
                  uint16_t* date, uint16_t* time) {
  if (year < 1980) {
    *date = (1 << 5) | 1;
    *time = 0;
  } else if (year > 2107) {
    *date = (127 << 9) | (12 << 5) | 31;
    *time = (23 << 11) | (59 << 5) | 29;
  } else {
    *date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  }
}

const std::vector<ZoneCases>& zoneTable() {
  // The first call changes the process's TZ while the table is made, so no other thread should be
  // reading local times then.
  static const std::vector<ZoneCases> table = makeTable();
  return table;
}

}  // namespace kadetest
