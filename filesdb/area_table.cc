#include "filesdb/area_table.h"

#include "platform/coding.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "run/finish.h"
#include "run/run_state.h"

AreaEntry* areaTable;
uint16_t indexVersion;

namespace {

const uint16_t kOldRecordSize = 18;
const uint16_t kNewRecordSize = 22;
const uint16_t kLayoutByte = 3;
const uint16_t kFirstRecordOffsetField = 8;

uint8_t* allocateReadBuffer() {
  uint8_t* buffer = static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(transferSize) + 2));
  if (buffer == nullptr) {
    writeConsole("\nADX Buffer");
    finish(kExitNoMemory);
  }
  return buffer;
}

bool isListed(uint16_t areaNumber) {
  for (uint16_t i = 0; i < areaCount; ++i) {
    if (areaList[i] == areaNumber) return true;
  }
  return false;
}

// Walks the index in chunks and fills the table's entries in index order.
void fillAreaTable(int16_t handle, uint8_t* buffer, uint32_t length, uint16_t recordSize) {
  bool allAreas = (runOptions.modeFlags & ALL_AREAS) != 0;
  uint16_t filled = 0;
  uint32_t offset = 0;
  uint32_t left = length;
  while (left >= recordSize && filled < areaCount) {
    uint16_t chunk = left < transferSize ? static_cast<uint16_t>(left) : transferSize;
    if (readAt(handle, buffer, chunk, offset) != chunk) {
      releaseBlock(buffer);
      finish(kExitReadError);
    }
    offset += chunk;
    uint16_t position = 0;
    while (position < chunk && filled < areaCount) {
      uint16_t remaining = static_cast<uint16_t>(chunk - position);
      if (remaining < recordSize) {
        // A record cut by the chunk end: read again, whole, with the next chunk.
        offset -= remaining;
        chunk = position;
        break;
      }
      const uint8_t* record = buffer + position;
      uint16_t areaNumber = decodeFixed16(record);
      if (allAreas || isListed(areaNumber)) {
        areaTable[filled].areaNumber = areaNumber;
        areaTable[filled].firstRecordOffset = decodeFixed32(record + kFirstRecordOffsetField);
        ++filled;
      }
      position = static_cast<uint16_t>(position + recordSize);
    }
    left -= chunk;
  }
}

}  // namespace

void loadAreaTable() {
  copyString(pathBuffer, databasePaths.databaseDir);
  appendBounded(pathBuffer, "FILESBBS.ADX", kPathBufferSize);
  int16_t handle = openWithRetry(pathBuffer, kOpenReadDenyNone, 3);
  if (handle == -1) finish(kExitRefused);
  uint32_t length = 0;
  if (!fileLength(handle, &length)) {
    noteLengthFailure(pathBuffer);
    finish(kExitReadError);
  }

  uint8_t* buffer = allocateReadBuffer();
  if (readAt(handle, buffer, kNewRecordSize, 0) != kNewRecordSize) {
    releaseBlock(buffer);
    finish(kExitReadError);
  }
  uint16_t recordSize = kOldRecordSize;
  indexVersion = 1;
  if (buffer[kLayoutByte] >= 2) {
    recordSize = kNewRecordSize;
    indexVersion = 2;
  }
  runTotals.totalAreasFound = static_cast<uint16_t>(length / recordSize);
  if (runOptions.modeFlags & ALL_AREAS) areaCount = runTotals.totalAreasFound;
  releaseBlock(buffer);

  if (areaCount == 0) {
    writeConsole("\nNo areas to process.");
    finish(kExitRefused);
  }
  areaTable =
      static_cast<AreaEntry*>(allocateZeroed(static_cast<uint32_t>(areaCount) * sizeof(AreaEntry)));
  if (areaTable == nullptr) finish(kExitNoMemory);
  for (uint16_t i = 0; i < areaCount; ++i) areaTable[i].areaNumber = kNoArea;

  buffer = allocateReadBuffer();
  fillAreaTable(handle, buffer, length, recordSize);
  releaseBlock(buffer);
  closeFile(handle);
}

void resetAreaTable() {
  areaTable = nullptr;
  indexVersion = 0;
}
