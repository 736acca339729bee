#include "filesdb/record_scan.h"

#include <stdint.h>

#include "filesdb/area_table.h"
#include "filesdb/file_record.h"
#include "filesdb/update_rules.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "run/finish.h"
#include "run/run_state.h"

namespace {

// The status line is 31 columns wide; these wipe it and step back over it.
const char kStatusBlank[] = "                               ";
const char kStatusBack[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
// The 14 columns behind the delete status word, where "Access Denied!" goes.
const char kDeniedWipe[] = "              \b\b\b\b\b\b\b\b\b\b\b\b\b\b";
const char kAccessDenied[] = "Access Denied!\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// An area may run through at most this many stretches of the file: its first
// run of records and the runs its continuations lead to.
const uint16_t kMaxStretches = 256;
const uint32_t kNoLimit = 0xFFFFFFFFu;

// A stretch of the file already scanned for the current area, from the first
// record of a run up to the end of the fixed part that ended the run.
struct Stretch {
  uint32_t start;
  uint32_t end;
};

// The state of the scan as a whole.
struct Scan {
  int16_t handle;
  uint32_t fileLength;
  uint8_t* buffer;
  bool blankPending;
};

// The state of the area being scanned.
struct AreaScan {
  const AreaEntry* entry;
  uint32_t readOffset;
  uint32_t chunkStart;
  uint16_t chunkLength;
  uint32_t pendingContinuation;  // 0: none
  bool endOfArea;
  uint32_t recordCount;
  uint16_t stretchCount;
  // Where the current run would walk into an earlier stretch.
  uint32_t scannedLimit;
};

Scan scan;
AreaScan area;
Stretch stretches[kMaxStretches];
FileRecord record;
// A record's own directory: pathLength is at most 255.
char directory[256];
char workingName[kWorkingNameSize];
char fullPath[kFullPathSize];

[[noreturn]] void abortScan(int16_t code) {
  releaseBlock(scan.buffer);
  scan.buffer = nullptr;
  closeFile(scan.handle);
  finish(code);
}

bool deleteAndKill() {
  return (runOptions.modeFlags & DELETE) && (runOptions.actionFlags & KILL);
}

// The status line of an accepted update; with delete and kill it erases the
// file as well.
void showStatusLine() {
  uint16_t mode = runOptions.modeFlags;
  uint16_t action = runOptions.actionFlags;
  char storedName[kFileNameFieldSize];
  storedFileName(&record, storedName);
  if (mode & RENAME) {
    writeConsole(" - %12.12s to %-12.12s", storedName, workingName);
  } else {
    writeConsole(" - %12.12s ", storedName);
    if (action & CLEAN) {
      writeConsole("Cleaned Out    ");
    } else if (mode & DELETE) {
      writeConsole("Deleted        ");
      writeConsole("%s", kDeniedWipe);
      if ((action & KILL) && deleteFile(fullPath) == kDeleteAccessDenied) {
        writeConsole("%s", kAccessDenied);
      }
    } else if (mode & UNDELETE) {
      writeConsole("UnDeleted      ");
    } else if (action & PRIV_RESET) {
      writeConsole("Dnld Priv Reset");
    }
  }
  writeConsole("%s", kStatusBack);
  scan.blankPending = true;
}

// Tells the operator, outside the console text, why a matching record was
// left as it is.
void notePathTooLong() {
  char storedName[kFileNameFieldSize];
  storedFileName(&record, storedName);
  char note[100];
  formatText(note, sizeof note, "Area %u: %s passed over: its path is longer than %u characters.\n",
             area.entry->areaNumber, storedName, static_cast<uint16_t>(kFullPathSize - 1));
  writeDiagnostic(note);
}

// One counted record, lying wholly in the chunk at position.
void processRecord(uint16_t position) {
  const char* dir = area.entry->downloadPath != nullptr ? area.entry->downloadPath : "";
  if (recordPathLength(&record) > 0) {
    recordDirectory(&record, scan.buffer + position, directory, sizeof directory);
    dir = directory;
  }
  storedFileName(&record, workingName);

  if (runOptions.modeFlags & WILD_ANY) {
    if (area.recordCount % 30 == 0) {
      writeConsole(" \b");
    } else if (area.recordCount % 15 == 0) {
      writeConsole("*\b");
    }
  }

  bool pathTooLong = false;
  if (!selectRecord(&record, dir, workingName, fullPath, &pathTooLong)) {
    if (pathTooLong) notePathTooLong();
    return;
  }
  ++runTotals.updatesCancelled;
  uint32_t offset = area.chunkStart + position;
  if (!confirmUpdate(&record, fullPath, area.entry->downloadPriv)) return;

  if (!(runOptions.modeFlags & QUIET)) {
    showStatusLine();
  } else if (deleteAndKill()) {
    deleteFile(fullPath);
  }

  encodeFileName(&record, workingName);
  if (writeAt(scan.handle, record.image, kFileRecordFixedSize, offset) != kFileRecordFixedSize) {
    abortScan(kExitWriteError);
  }
  ++runTotals.updatesAccepted;
  --runTotals.updatesCancelled;
}

// Tells the operator, outside the console text, why an area ends early.
void noteRefusedContinuation(uint32_t target, const char* reason) {
  char note[120];
  formatText(note, sizeof note, "Area %u: continuation to offset %lu not followed: %s.\n",
             area.entry->areaNumber, target, reason);
  writeDiagnostic(note);
}

// At the record of another area that ended a run: takes the pending
// continuation unless its target lies in a stretch already scanned or the
// stretch table is full. False when the area ends here.
bool followContinuation(uint32_t foreignOffset) {
  uint32_t target = area.pendingContinuation;
  area.pendingContinuation = 0;
  stretches[area.stretchCount - 1].end = foreignOffset + kFileRecordFixedSize;
  if (area.stretchCount == kMaxStretches) {
    noteRefusedContinuation(target, "the area has too many continuations");
    return false;
  }
  uint32_t limit = kNoLimit;
  for (uint16_t i = 0; i < area.stretchCount; ++i) {
    const Stretch& stretch = stretches[i];
    if (target >= stretch.start && target < stretch.end) {
      noteRefusedContinuation(target, "it leads back to records already scanned");
      return false;
    }
    if (stretch.start > target && stretch.start < limit) limit = stretch.start;
  }
  stretches[area.stretchCount].start = target;
  stretches[area.stretchCount].end = target;
  ++area.stretchCount;
  area.scannedLimit = limit;
  area.readOffset = target;
  return true;
}

// A record at position that does not lie wholly in the chunk; length is its
// whole length, or 0 when not even its fixed part is in the chunk.
void recordCut(uint16_t position, uint32_t length) {
  uint32_t start = area.chunkStart + position;
  if (area.chunkStart + area.chunkLength == scan.fileLength) {
    area.endOfArea = true;  // the file ends inside the record
  } else if (length > transferSize) {
    // Too long for any chunk: passed over, unless the file ends inside it.
    if (length > scan.fileLength - start) {
      area.endOfArea = true;
    } else {
      area.readOffset = start + length;
    }
  } else {
    area.readOffset = start;  // read again at the start of the next chunk
  }
}

bool qualifiesAsContinuation(uint32_t continuation) {
  return continuation > area.entry->firstRecordOffset && scan.fileLength >= kFileRecordFixedSize &&
         continuation <= scan.fileLength - kFileRecordFixedSize;
}

// The records of the chunk, as far as the area's run goes.
void scanChunk() {
  uint16_t position = 0;
  while (position < area.chunkLength && !area.endOfArea) {
    uint32_t offset = area.chunkStart + position;
    if (offset >= area.scannedLimit) {
      area.endOfArea = true;  // the run has come to records already scanned
      return;
    }
    if (area.chunkLength - position < kFileRecordFixedSize) {
      recordCut(position, 0);
      return;
    }
    decodeFileRecord(&record, scan.buffer + position);
    uint32_t continuation = recordContinuationOffset(&record);
    if (qualifiesAsContinuation(continuation)) area.pendingContinuation = continuation;

    if (recordAreaNumber(&record) != area.entry->areaNumber) {
      if (area.pendingContinuation == 0 || !followContinuation(offset)) area.endOfArea = true;
      return;
    }
    uint32_t length = recordLength(&record);
    if (position + length > area.chunkLength) {
      recordCut(position, length);
      return;
    }
    if (!(recordFlags(&record) & REC_SKIP)) {
      ++runTotals.filesProcessed;
      ++area.recordCount;
      processRecord(position);
    }
    position = static_cast<uint16_t>(position + length);
  }
}

void scanArea(const AreaEntry* entry) {
  area.entry = entry;
  area.readOffset = entry->firstRecordOffset;
  area.pendingContinuation = 0;
  area.recordCount = 0;
  area.endOfArea = false;
  stretches[0].start = entry->firstRecordOffset;
  stretches[0].end = entry->firstRecordOffset;
  area.stretchCount = 1;
  area.scannedLimit = kNoLimit;
  while (!area.endOfArea && area.readOffset < scan.fileLength) {
    area.chunkStart = area.readOffset;
    uint32_t left = scan.fileLength - area.readOffset;
    area.chunkLength = left < transferSize ? static_cast<uint16_t>(left) : transferSize;
    if (readAt(scan.handle, scan.buffer, area.chunkLength, area.chunkStart) != area.chunkLength) {
      abortScan(kExitReadError);
    }
    area.readOffset = area.chunkStart + area.chunkLength;
    scanChunk();
  }
}

}  // namespace

void updateFileRecords() {
  copyString(pathBuffer, databasePaths.taskDir);
  appendBounded(pathBuffer, databasePaths.activeFileName, kPathBufferSize);
  if (fileExists(pathBuffer)) finish(kExitTaskActive);

  copyString(pathBuffer, databasePaths.databaseDir);
  appendBounded(pathBuffer, "FILESBBS.DAT", kPathBufferSize);
  scan.handle = openWithRetry(pathBuffer, kOpenReadWriteDenyWrite, 4);
  if (scan.handle == -1) finish(kExitRefused);
  scan.buffer = nullptr;
  if (!fileLength(scan.handle, &scan.fileLength)) {
    noteLengthFailure(pathBuffer);
    abortScan(kExitReadError);
  }
  scan.buffer = static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(transferSize) + 2));
  if (scan.buffer == nullptr) abortScan(kExitNoMemory);
  scan.blankPending = false;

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
  releaseBlock(scan.buffer);
  scan.buffer = nullptr;
  closeFile(scan.handle);
}

void resetRecordScan() {
  scan = Scan();
  area = AreaScan();
  for (uint16_t i = 0; i < kMaxStretches; ++i) stretches[i] = Stretch();
  record = FileRecord();
  for (uint16_t i = 0; i < sizeof directory; ++i) directory[i] = '\0';
  for (uint16_t i = 0; i < kWorkingNameSize; ++i) workingName[i] = '\0';
  for (uint16_t i = 0; i < kFullPathSize; ++i) fullPath[i] = '\0';
}
