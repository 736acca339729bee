/*
 * Decides record by record whether a run's operation applies and whether the disk bears it out.
 * Selection comes first: it changes flags in the record in memory and leaves a path in fullPath,
 * and confirmation then works on that same record and path, so the two calls must keep this order.
 * Neither writes the database; after a refusal the changed flags remain in the caller's copy
 * alone. The run's options and name patterns are shared state that every step reads.
 */
#include "filesdb/update_rules.h"

#include "filesdb/name_matcher.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

// On a match in a rename run the caller's stored name is overwritten with the new one.
bool nameMatches(char* workingName) {
  if (workingName[0] == '\0') return false;
  if (runOptions.modeFlags & WILD_ANY) return matchAndRename(workingName) != 0;
  if (!equalIgnoringCase(workingName, namePatterns.oldName)) return false;
  if (runOptions.modeFlags & RENAME) copyString(workingName, namePatterns.newName);
  return true;
}

// The operation's rule for a record whose name matched.
bool operationSelects(FileRecord* record) {
  uint16_t mode = runOptions.modeFlags;
  uint16_t action = runOptions.actionFlags;
  uint16_t flags = recordFlags(record);
  if (mode & RENAME) return true;
  if (action & CLEAN) {
    if (flags & REC_DELETED) return false;
    if ((flags & REC_MISSING) && !(flags & REC_EXEMPT)) {
      setRecordFlags(record, static_cast<uint16_t>(flags | REC_DELETED));
      return true;
    }
    return false;
  }
  // A record already marked deleted is selected again only with KILL, so that its file can still
  // be erased.
  if (mode & DELETE) {
    if (!(flags & REC_DELETED)) {
      setRecordFlags(record, static_cast<uint16_t>(flags | REC_DELETED));
      return true;
    }
    return (action & KILL) != 0;
  }
  if (action & PRIV_RESET) return true;
  if (flags & REC_DELETED) {
    setRecordFlags(record, static_cast<uint16_t>(flags & ~REC_DELETED));
    return true;
  }
  return false;
}

// The file test of an update: false when it is not confirmed.
bool fileTestConfirms(FileRecord* record, char* fullPath) {
  // These flags already include what selection changed, so a record just marked for deletion takes
  // the REC_DELETED branch.
  uint16_t flags = recordFlags(record);
  FileInfo info;
  // An exempt record needs its file present, and its size, date and time are not refreshed.
  if (flags & REC_EXEMPT) return findFileInfo(fullPath, &info);
  if (flags & REC_DELETED) {
    // CLEAN without CLEAN_QUICK looks at the disk again, and a file that is there after all stops
    // the cleaning. With CLEAN_QUICK, or in a plain delete, the flag decides alone.
    bool recheck = (runOptions.actionFlags & (CLEAN | CLEAN_QUICK)) == CLEAN;
    return !(recheck && fileExists(fullPath));
  }
  if (findFileInfo(fullPath, &info)) {
    setRecordFileSize(record, info.size);
    setRecordFileDate(record, info.date);
    setRecordFileTime(record, info.time);
    setRecordFlags(record, static_cast<uint16_t>(flags & ~REC_MISSING));
    return true;
  }
  uint16_t start = afterLastSeparator(fullPath);
  if (start == 0) return true;
  // Not there under the name it is to have: look for it under the stored one.
  char storedName[kFileNameFieldSize];
  storedFileName(record, storedName);
  copyBounded(fullPath + start, storedName, static_cast<uint16_t>(kFullPathSize - 1 - start));
  // A file still under its stored name refuses the update; otherwise a rename would leave the
  // record pointing at a name the disk does not have. With neither name found, the update goes
  // through and the record is marked missing.
  if (fileExists(fullPath)) return false;
  setRecordFlags(record, static_cast<uint16_t>(flags | REC_MISSING));
  return true;
}

}  // namespace

NameScreen nameScreen() {
  NameScreen screen = {false, 0, 0};
  if (runOptions.modeFlags & WILD_ANY) {
    // The wildcard matcher compares bytes exactly.
    char c = namePatterns.oldBase[0];
    // A pattern beginning with a wildcard, or an empty one, fixes no first byte. For "OLD*" only
    // names beginning with "O" pass, not "o".
    screen.anyFirst = c == '*' || c == '?' || c == '\0';
    screen.first = screen.firstOtherCase = static_cast<uint8_t>(c);
    return screen;
  }
  char c = namePatterns.oldName[0];
  screen.first = static_cast<uint8_t>(c);
  screen.firstOtherCase = static_cast<uint8_t>(c);
  if (c >= 'a' && c <= 'z') screen.firstOtherCase = static_cast<uint8_t>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') screen.firstOtherCase = static_cast<uint8_t>(c - 'A' + 'a');
  return screen;
}

bool selectRecord(FileRecord* record, const char* directory, char* workingName, char* fullPath,
                  bool* pathTooLong) {
  if (pathTooLong != nullptr) *pathTooLong = false;
  // Measured before nameMatches, which may replace the name.
  uint16_t storedLength = textLength(workingName);
  bool matched = nameMatches(workingName);
  uint16_t newLength = textLength(workingName);
  // fullPath must hold the directory with the new name and, for the file
  // test, with the stored one.
  uint32_t longest = static_cast<uint32_t>(textLength(directory)) +
                     (storedLength > newLength ? storedLength : newLength);
  // Tested before any flag changes. A directory of 70 characters with "A.ZIP" renamed to
  // "LONGNAME.ZIP" needs 70 + 12 = 82, over the 79 that fit.
  if (longest > kFullPathSize - 1u) {
    fullPath[0] = '\0';
    if (pathTooLong != nullptr) *pathTooLong = matched;
    return false;
  }
  bool selected = false;
  if (matched) {
    selected = operationSelects(record);
    // Clean-all: an entry whose directory is gone is cleaned as well.
    uint16_t flags = recordFlags(record);
    // A record the operation has just marked deleted no longer qualifies here.
    if ((runOptions.actionFlags & (CLEAN | CLEAN_ALL)) == (CLEAN | CLEAN_ALL) &&
        !(flags & (REC_EXEMPT | REC_DELETED)) && !fileExists(directory)) {
      setRecordFlags(record, static_cast<uint16_t>(flags | REC_DELETED | REC_MISSING));
      selected = true;
    }
  }
  copyString(fullPath, directory);
  appendBounded(fullPath, workingName, kFullPathSize);
  return selected;
}

bool confirmUpdate(FileRecord* record, char* fullPath, uint8_t areaDownloadPriv) {
  bool confirmed = fileTestConfirms(record, fullPath);
  // The privilege comparison replaces the file test's answer: equal privileges refuse the update
  // even if the file was found.
  if (runOptions.actionFlags & PRIV_RESET) {
    confirmed = areaDownloadPriv != recordDownloadPriv(record);
    if (confirmed) setRecordDownloadPriv(record, areaDownloadPriv);
  }
  return confirmed;
}
