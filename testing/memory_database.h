// The sample database of the in-memory runs: BBS.PRM, FILESBBS.ADX,
// SYSFILE.DAT and FILESBBS.DAT in C:\DB\, the download files in C:\FILES\,
// OPUS and TZ set. Its records touch every operation: names to rename with
// and without the new-named file present, missing-marked and deleted
// records, exempt and skipped ones, files to erase, a record of the first
// area that continues further on in the file, and records cut at 2048-byte
// chunk ends. The area index and SYSFILE.DAT are larger than 2048 bytes, so
// /B1 reads them in chunks as well.
#ifndef KADE_TESTING_MEMORY_DATABASE_H_
#define KADE_TESTING_MEMORY_DATABASE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "testing/memory_platform.h"

namespace memdb {

using memplat::Bytes;

extern const char kPrmPath[];
extern const char kAdxPath[];
extern const char kSysPath[];
extern const char kDatPath[];
extern const char kFilesDir[];  // the download directory of the areas, with its separator

// The packed date and time of every download file.
const uint16_t kFileDate = (41 << 9) | (6 << 5) | 15;
const uint16_t kFileTime = (13 << 11) | (45 << 5) | 15;

struct DatabaseFiles {
  Bytes prm;
  Bytes adx;
  Bytes sys;
  Bytes dat;
  // The offsets of the records in dat, in file order.
  std::vector<uint32_t> recordOffsets;
  // The download files present (names only, in kFilesDir).
  std::vector<std::string> downloadFiles;
};

// The sample database.
const DatabaseFiles& sampleDatabase();

// Clears the platform and installs files, their download files, the
// directories C:\DB and C:\FILES, OPUS=C:\DB\BBS and TZ.
void install(const DatabaseFiles& files);

// The four database files as the platform holds them now.
DatabaseFiles current();

}  // namespace memdb

#endif  // KADE_TESTING_MEMORY_DATABASE_H_
