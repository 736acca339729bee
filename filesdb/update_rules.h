// The two questions that the record scan asks of every counted record: is it
// selected by the run's name and operation, and does what its directory holds
// confirm the update.
#ifndef KADE_FILESDB_UPDATE_RULES_H_
#define KADE_FILESDB_UPDATE_RULES_H_

#include <stdint.h>

#include "filesdb/file_record.h"

// workingName: the name and its NUL. fullPath: 79 characters and the NUL.
const uint16_t kWorkingNameSize = kLongestFileName + 1;
const uint16_t kFullPathSize = 80;

// What the name test of selectRecord asks of a stored name's first byte,
// worked out once for the run: a record whose name begins otherwise is never
// selected, so the scan passes it over without decoding it.
struct NameScreen {
  bool anyFirst;
  uint8_t first;
  uint8_t firstOtherCase;
};
NameScreen nameScreen();
inline bool passesNameScreen(const NameScreen& screen, uint8_t firstByte) {
  return firstByte != 0 &&
         (screen.anyFirst || firstByte == screen.first || firstByte == screen.firstOtherCase);
}

// Decides whether the record is selected: the name test (matchAndRename with
// wildcards, else the whole name against oldName, letter case ignored), the
// rule of the run's operation, and the clean-all rule. Sets or clears
// REC_DELETED and REC_MISSING as the operation calls for; in a rename run a
// match puts the new name in workingName (kWorkingNameSize bytes, holding the
// stored name on entry). Leaves directory followed by workingName in fullPath
// (kFullPathSize bytes). When the directory followed by the longer of the
// stored and the new name would not fit fullPath, the record is not selected,
// nothing changes, fullPath is left empty, and *pathTooLong (when given) says
// whether the name had matched.
bool selectRecord(FileRecord* record, const char* directory, char* workingName, char* fullPath,
                  bool* pathTooLong = nullptr);

// Decides whether the selected record's update is confirmed, looking for the
// file at fullPath: refreshes size, date and time and sets or clears
// REC_MISSING, and with the download privilege reset sets the record's
// privilege to areaDownloadPriv. May put the stored name behind the last
// separator of fullPath.
bool confirmUpdate(FileRecord* record, char* fullPath, uint8_t areaDownloadPriv);

#endif  // KADE_FILESDB_UPDATE_RULES_H_
