/*
 * Builds the run's table of areas from the area index and offers the index decoding on its own.
 * The load finds the layout first, since that gives the record size and the area count, then sizes
 * the table and walks the records, which pass from the chunked reader through visitIndexRecord to
 * fillEntry. The decoding steps only return a DecodeResult; reactToIndexFailure turns a failure
 * into the end of the run.
 */
#include "filesdb/area_table.h"

#include "filesdb/chunked_records.h"
#include "platform/coding.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

AreaEntry* areaTable;
uint16_t indexVersion;

namespace {

const uint16_t kOldRecordSize = 18;
const uint16_t kNewRecordSize = 22;
const uint16_t kLayoutByte = 3;
const uint16_t kFirstRecordOffsetField = 8;

uint8_t* allocateReadBuffer(uint16_t chunkSize) {
  return static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(chunkSize) + 2));
}

bool isListed(uint16_t areaNumber) {
  for (uint16_t i = 0; i < areaCount; ++i) {
    if (areaList[i] == areaNumber) return true;
  }
  return false;
}

// Fills the table's entries in index order; counts them in *context.
bool fillEntry(void* context, uint16_t areaNumber, uint32_t firstRecordOffset, uint32_t) {
  uint16_t& filled = *static_cast<uint16_t*>(context);
  if ((runOptions.modeFlags & ALL_AREAS) || isListed(areaNumber)) {
    areaTable[filled].areaNumber = areaNumber;
    areaTable[filled].firstRecordOffset = firstRecordOffset;
    ++filled;
  }
  // Stopping at areaCount keeps a further call from writing past the table's last entry, for
  // instance when the index holds a listed area number twice.
  return filled < areaCount;
}

// The run's reaction to a failed step of the index decoding.
void reactToIndexFailure(DecodeResult result) {
  if (result == kDecodeNoMemory) {
    writeConsole("\nADX Buffer");
    finish(kExitNoMemory);
  }
  if (result != kDecodeOk) finish(kExitReadError);
}

}  // namespace

DecodeResult readAreaIndexLayout(int16_t handle, uint32_t length, uint16_t chunkSize,
                                 AreaIndexLayout* layout) {
  // The buffer must hold the 22 bytes read below, so chunkSize has to be at least 20.
  uint8_t* buffer = allocateReadBuffer(chunkSize);
  if (buffer == nullptr) return kDecodeNoMemory;
  if (readAt(handle, buffer, kNewRecordSize, 0) != kNewRecordSize) {
    releaseBlock(buffer);
    return kDecodeReadFailed;
  }
  layout->recordSize = kOldRecordSize;
  layout->indexVersion = 1;
  if (buffer[kLayoutByte] >= 2) {
    layout->recordSize = kNewRecordSize;
    layout->indexVersion = 2;
  }
  // The division drops a partial record at the end: 100 bytes of 22-byte records give 4 areas,
  // with 12 bytes left over.
  layout->totalAreas = static_cast<uint16_t>(length / layout->recordSize);
  releaseBlock(buffer);
  return kDecodeOk;
}

namespace {

// A walk over the index as it goes.
struct IndexWalk {
  uint16_t recordSize;
  AreaIndexVisitor visitor;
  void* context;
};

RecordVisit visitIndexRecord(void* context, const uint8_t* record, uint16_t available,
                             uint32_t offset, bool) {
  IndexWalk& walk = *static_cast<IndexWalk*>(context);
  // A record cut by the chunk end is read again, whole, with the next chunk;
  // at the file's end, the bytes too short for a record are no record.
  if (available < walk.recordSize) return {kRecordCut, 0};
  bool goOn = walk.visitor(walk.context, decodeFixed16(record),
                           decodeFixed32(record + kFirstRecordOffsetField), offset);
  return {goOn ? kRecordTaken : kRecordLast, walk.recordSize};
}

}  // namespace

DecodeResult walkAreaIndex(int16_t handle, uint32_t length, uint16_t chunkSize, uint16_t recordSize,
                           AreaIndexVisitor visitor, void* context) {
  IndexWalk walk = {recordSize, visitor, context};
  uint32_t failedAt = 0;
  // Passing recordSize as the minimum left ends the reading at a short tail, which
  // visitIndexRecord would otherwise cut again and again: 50 bytes of 22-byte records give two
  // records, and the 6 left over are no failure. chunkSize must be at least recordSize.
  return readChunkedRecords(handle, length, chunkSize, recordSize, visitIndexRecord, &walk,
                            &failedAt);
}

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

  AreaIndexLayout layout;
  reactToIndexFailure(readAreaIndexLayout(handle, length, transferSize, &layout));
  indexVersion = layout.indexVersion;
  runTotals.totalAreasFound = layout.totalAreas;
  // Without ALL_AREAS, areaCount stays the length of areaList, which isListed searches; with it,
  // the table gets one entry per index record.
  if (runOptions.modeFlags & ALL_AREAS) areaCount = runTotals.totalAreasFound;

  if (areaCount == 0) {
    writeConsole("\nNo areas to process.");
    finish(kExitRefused);
  }
  areaTable =
      static_cast<AreaEntry*>(allocateZeroed(static_cast<uint32_t>(areaCount) * sizeof(AreaEntry)));
  if (areaTable == nullptr) finish(kExitNoMemory);
  // Zeroed entries would read as area 0; the mark tells apart those the walk leaves unfilled, as
  // when a listed area is not in the index.
  for (uint16_t i = 0; i < areaCount; ++i) areaTable[i].areaNumber = kNoArea;

  uint16_t filled = 0;
  reactToIndexFailure(
      walkAreaIndex(handle, length, transferSize, layout.recordSize, fillEntry, &filled));
  closeFile(handle);
}

void resetAreaTable() {
  areaTable = nullptr;
  indexVersion = 0;
}
