#include "filesdb/record_scan.h"

#include <stdint.h>

#include "filesdb/area_table.h"
#include "filesdb/file_record.h"
#include "filesdb/record_walk.h"
#include "filesdb/update_rules.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

// The status line is 31 columns wide; these wipe it and step back over it.
const char kStatusBlank[] = "                               ";
const char kStatusBack[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
// The 14 columns behind the delete status word, where "Access Denied!" goes.
const char kDeniedWipe[] = "              \b\b\b\b\b\b\b\b\b\b\b\b\b\b";
const char kAccessDenied[] = "Access Denied!\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// The state of the scan as a whole.
struct Scan {
  RecordWalk walk;
  bool blankPending;
  const AreaEntry* entry;      // the area being scanned
  uint16_t progressCountdown;  // counted records until the next progress mark
  bool progressStar;           // the last mark was a "*"
  NameScreen screen;
  bool wrote;  // a record write was asked of the system
};

Scan scan;
// The record being processed.
FileRecord currentRecord;
// A record's own directory: pathLength is at most 255.
char directory[256];
char workingName[kWorkingNameSize];
char fullPath[kFullPathSize];

// Ends the work on FILESBBS.DAT: once the scan has written, the file is
// committed, so that the writes are on the disk before the run reports its
// end (a write-protected disk fails only here, when the system writes its
// buffers), and then closed. True when the writes are kept: nothing was
// written, or the commit and the close both succeeded.
bool closeRecordFile() {
  releaseBlock(scan.walk.buffer);
  scan.walk.buffer = nullptr;
  bool kept = !scan.wrote || commitFile(scan.walk.handle);
  if (closeFile(scan.walk.handle) != 0 && scan.wrote) kept = false;
  return kept;
}

// A failed commit or close after writes is the write failure, whatever was
// accepted before.
[[noreturn]] void endUpdatesNotKept() {
  updatesNotKept = true;
  finish(kExitWriteError);
}

[[noreturn]] void abortScan(int16_t code) {
  if (!closeRecordFile()) endUpdatesNotKept();
  finish(code);
}

bool deleteAndKill() {
  return (runOptions.modeFlags & DELETE) && (runOptions.actionFlags & KILL);
}

// A text without conversions, the same bytes as writeConsole gives, without
// the formatter.
template <uint16_t N>
void showText(const char (&text)[N]) {
  consoleWrite(text, N - 1);
}

// " - ", the stored name right-aligned in 12 columns and a blank: what
// " - %12.12s " gives, without the formatter.
void showStoredName(const char* storedName) {
  char text[3 + kLongestFileName + 1];
  uint16_t length = textLength(storedName);
  if (length > kLongestFileName) length = kLongestFileName;
  uint16_t at = 0;
  text[at++] = ' ';
  text[at++] = '-';
  text[at++] = ' ';
  for (uint16_t i = length; i < kLongestFileName; ++i) text[at++] = ' ';
  for (uint16_t i = 0; i < length; ++i) text[at++] = storedName[i];
  text[at++] = ' ';
  consoleWrite(text, at);
}

// The status line of an accepted update of the record stored as storedName,
// up to where a kill's "Access Denied!" goes.
void showStatusLine(const char* storedName) {
  uint16_t mode = runOptions.modeFlags;
  uint16_t action = runOptions.actionFlags;
  if (mode & RENAME) {
    writeConsole(" - %12.12s to %-12.12s", storedName, workingName);
  } else {
    showStoredName(storedName);
    if (action & CLEAN) {
      showText("Cleaned Out    ");
    } else if (mode & DELETE) {
      showText("Deleted        ");
      showText(kDeniedWipe);
    } else if (mode & UNDELETE) {
      showText("UnDeleted      ");
    } else if (action & PRIV_RESET) {
      showText("Dnld Priv Reset");
    }
  }
}

// Steps back over the status line, which the next area's number wipes.
void endStatusLine() {
  showText(kStatusBack);
  scan.blankPending = true;
}

// With delete and kill, erases the record's file; gives how it went.
DeleteOutcome eraseKilledFile() {
  return deleteAndKill() ? deleteFile(fullPath) : kDeleteDone;
}

// Tells the operator, outside the console text, why a matching record was
// left as it is.
void notePathTooLong(const FileRecord* record) {
  char storedName[kFileNameFieldSize];
  storedFileName(record, storedName);
  char note[100];
  formatText(note, sizeof note, "Area %u: %s passed over: its path is longer than %u characters.\n",
             scan.entry->areaNumber, storedName, static_cast<uint16_t>(kFullPathSize - 1));
  writeDiagnostic(note);
}

// One counted record; recordStart is its first byte in the buffer.
void processRecord(FileRecord* record, const uint8_t* recordStart, uint32_t offset) {
  const char* dir = scan.entry->downloadPath != nullptr ? scan.entry->downloadPath : "";
  if (recordPathLength(record) > 0) {
    recordDirectory(record, recordStart, directory, sizeof directory);
    dir = directory;
  }
  storedFileName(record, workingName);

  bool pathTooLong = false;
  if (!selectRecord(record, dir, workingName, fullPath, &pathTooLong)) {
    if (pathTooLong) notePathTooLong(record);
    return;
  }
  ++runTotals.updatesCancelled;
  if (!confirmUpdate(record, fullPath, scan.entry->downloadPriv)) return;

  // The record as it is to be written is told to the target before any part
  // of the change (the erase included) is made.
  char storedName[kFileNameFieldSize];
  storedFileName(record, storedName);
  encodeFileName(record, workingName);
  if (!sysPrepareUpdate(scan.walk.handle, offset, recordStart, record->image)) {
    abortScan(kExitWriteError);
  }

  bool quiet = (runOptions.modeFlags & QUIET) != 0;
  if (!quiet) showStatusLine(storedName);
  DeleteOutcome erased = eraseKilledFile();
  if (!quiet) {
    if (erased == kDeleteAccessDenied) showText(kAccessDenied);
    endStatusLine();
  }

  scan.wrote = true;
  if (writeAt(scan.walk.handle, record->image, kFileRecordFixedSize, offset) !=
      kFileRecordFixedSize) {
    abortScan(kExitWriteError);
  }
  ++runTotals.updatesAccepted;
  --runTotals.updatesCancelled;
}

// The progress mark of a wildcard run: a "*" every 15 counted records of an
// area, wiped again at every 30th.
[[gnu::noinline]] void showProgressMark() {
  scan.progressCountdown = 15;
  scan.progressStar = !scan.progressStar;
  consoleWrite(scan.progressStar ? "*\b" : " \b", 2);
}

// A counted record whose name may match: decoded and processed. Kept out of
// the walk's path, which passes most records over.
[[gnu::noinline]] void takeRecord(const uint8_t* recordStart, uint32_t offset) {
  copyFixedPart(&currentRecord, recordStart);
  processRecord(&currentRecord, recordStart, offset);
}

// Each record of the area as the walk reaches it: flagged ones are passed
// over, the others counted; a name that cannot match ends the work on a
// record before its fixed part is copied, the others are processed.
void onRecord(void*, const uint8_t* recordStart, uint32_t offset) {
  if (fixedPartFlags(recordStart) & REC_SKIP) return;
  ++runTotals.filesProcessed;
  if ((runOptions.modeFlags & WILD_ANY) && --scan.progressCountdown == 0) showProgressMark();
  if (passesNameScreen(scan.screen, recordStart[kFileNameField])) takeRecord(recordStart, offset);
}

// Tells the operator, outside the console text, why an area ends early.
void onNote(void*, WalkNote note, uint32_t, uint32_t target) {
  const char* reason = nullptr;
  if (note == kWalkContinuationLeadsBack) reason = "it leads back to records already scanned";
  if (note == kWalkTooManyContinuations) reason = "the area has too many continuations";
  if (reason == nullptr) return;
  char text[120];
  formatText(text, sizeof text, "Area %u: continuation to offset %lu not followed: %s.\n",
             scan.entry->areaNumber, target, reason);
  writeDiagnostic(text);
}

// pathBuffer: the task-active marker's path.
void buildMarkerPath() {
  copyString(pathBuffer, databasePaths.taskDir);
  appendBounded(pathBuffer, databasePaths.activeFileName, kPathBufferSize);
}

// pathBuffer: the record file's path.
void buildDatabasePath() {
  copyString(pathBuffer, databasePaths.databaseDir);
  appendBounded(pathBuffer, "FILESBBS.DAT", kPathBufferSize);
}

const WalkVisitor kScanVisitor = {onRecord, onNote, nullptr};

void scanArea(const AreaEntry* entry) {
  scan.entry = entry;
  // The mark after the 15th record is a "*", after the 30th a blank.
  scan.progressCountdown = 15;
  scan.progressStar = false;
  if (!walkAreaRecords(&scan.walk, entry->areaNumber, entry->firstRecordOffset, &kScanVisitor)) {
    abortScan(kExitReadError);
  }
}

}  // namespace

void updateFileRecords() {
  buildMarkerPath();
  if (fileExists(pathBuffer)) finish(kExitTaskActive);

  buildDatabasePath();
  scan.walk.handle = openWithRetry(pathBuffer, kOpenReadWriteDenyWrite, 4);
  if (scan.walk.handle == -1) finish(kExitRefused);
  scan.walk.buffer = nullptr;
  scan.wrote = false;
  buildMarkerPath();
  if (!sysBeginUpdates(scan.walk.handle, pathBuffer)) abortScan(kExitRefused);
  if (!fileLength(scan.walk.handle, &scan.walk.fileLength)) {
    buildDatabasePath();
    noteLengthFailure(pathBuffer);
    abortScan(kExitReadError);
  }
  scan.walk.chunkSize = transferSize;
  scan.walk.chunkCarriesOver = true;
  scan.walk.buffer = static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(transferSize) + 2));
  if (scan.walk.buffer == nullptr) abortScan(kExitNoMemory);
  scan.blankPending = false;
  scan.screen = nameScreen();

  runTotals.filesProcessed = 0;
  runTotals.updatesCancelled = 0;
  writeConsole("Area:   N/A ");

  bool quiet = (runOptions.modeFlags & QUIET) != 0;
  for (uint16_t i = 0; i < areaCount; ++i) {
    const AreaEntry* entry = &areaTable[i];
    if (entry->areaNumber != kNoArea) {
      writeConsole("\b\b\b\b\b\b%5u ", entry->areaNumber);
      if (!quiet && scan.blankPending) {
        writeConsole("%s", kStatusBlank);
        writeConsole("%s", kStatusBack);
        scan.blankPending = false;
      }
      scanArea(entry);
    }
    ++runTotals.areasProcessed;
    writeConsole(" \b");
  }

  writeConsole("\n");
  if (!closeRecordFile()) endUpdatesNotKept();
}

void resetRecordScan() {
  scan = Scan();
  currentRecord = FileRecord();
  fillBytes(directory, 0, sizeof directory);
  fillBytes(workingName, 0, sizeof workingName);
  fillBytes(fullPath, 0, sizeof fullPath);
}
