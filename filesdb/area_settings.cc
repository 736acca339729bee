#include "filesdb/area_settings.h"

#include "filesdb/area_table.h"
#include "filesdb/chunked_records.h"
#include "platform/coding.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

// An area definition: a 126-byte fixed part, then three counted strings.
const uint16_t kAreaSettingsFixedSize = 126;
const uint16_t kAreaNumberField = 32;
const uint16_t kRecordLengthField = 36;
const uint16_t kDownloadPrivField = 39;
const uint16_t kFirstStringLengthField = 82;
const uint16_t kSecondStringLengthField = 83;
const uint16_t kPathLengthField = 84;

// Copies the download path of the whole record at record (recordLength
// bytes) into entry's buffer: at most the length kept from the first pass,
// never beyond the record, stopping early at a zero byte.
void copyDownloadPath(const uint8_t* record, uint16_t recordLength, AreaEntry& entry) {
  uint32_t start = static_cast<uint32_t>(kAreaSettingsFixedSize) + record[kFirstStringLengthField] +
                   record[kSecondStringLengthField];
  uint32_t available = start < recordLength ? recordLength - start : 0;
  uint32_t limit = entry.downloadPathLength < available ? entry.downloadPathLength : available;
  uint32_t i = 0;
  for (; i < limit && record[start + i] != 0; ++i) {
    entry.downloadPath[i] = static_cast<char>(record[start + i]);
  }
  entry.downloadPath[entry.downloadPathLength] = '\0';
  if (i < entry.downloadPathLength) entry.downloadPath[i] = '\0';
}

// Applies one whole record to the first table entry with its area number.
// Gives whether an entry matched.
bool applyRecord(const uint8_t* record, uint16_t recordLength, AreaEntry* table, uint16_t count,
                 uint16_t pass) {
  uint16_t areaNumber = decodeFixed16(record + kAreaNumberField);
  for (uint16_t i = 0; i < count; ++i) {
    AreaEntry& entry = table[i];
    if (entry.areaNumber != areaNumber) continue;
    if (pass == 0) {
      entry.downloadPriv = record[kDownloadPrivField];
      entry.downloadPathLength = record[kPathLengthField];
    } else {
      copyDownloadPath(record, recordLength, entry);
    }
    return true;
  }
  return false;
}

}  // namespace

namespace {

// A pass over SYSFILE.DAT as it goes.
struct PassState {
  AreaEntry* table;
  uint16_t count;
  uint16_t pass;
  uint16_t chunkSize;
  uint32_t length;
  uint16_t matched;
  SettingsPass outcome;
};

RecordVisit visitSettingsRecord(void* context, const uint8_t* record, uint16_t available,
                                uint32_t offset, bool atFileEnd) {
  PassState& state = *static_cast<PassState*>(context);
  if (available < kAreaSettingsFixedSize) {
    if (!atFileEnd) return {kRecordCut, 0};
    // A tail shorter than a fixed part holds no record: the pass ends.
    state.outcome.stopOffset = offset;
    state.outcome.tailLength = available;
    return {kRecordStop, 0};
  }
  uint16_t recordLength = decodeFixed16(record + kRecordLengthField);
  // A record that can never be read whole, or that would be decoded over its
  // neighbour, leaves the pass no way forward.
  if (recordLength < kAreaSettingsFixedSize || recordLength > state.chunkSize ||
      offset + recordLength > state.length) {
    state.outcome.result = kDecodeBadRecord;
    state.outcome.stopOffset = offset;
    state.outcome.stopLength = recordLength;
    return {kRecordStop, 0};
  }
  if (recordLength > available) return {kRecordCut, 0};
  if (applyRecord(record, recordLength, state.table, state.count, state.pass)) ++state.matched;
  return {state.matched < state.count ? kRecordTaken : kRecordLast, recordLength};
}

}  // namespace

SettingsPass readSettingsPass(int16_t handle, uint32_t length, uint16_t chunkSize, AreaEntry* table,
                              uint16_t count, uint16_t pass) {
  PassState state = {table, count, pass, chunkSize, length, 0, {kDecodeOk, 0, 0, 0}};
  if (count == 0) return state.outcome;
  uint32_t failedAt = 0;
  DecodeResult read =
      readChunkedRecords(handle, length, chunkSize, 1, visitSettingsRecord, &state, &failedAt);
  if (read != kDecodeOk) {
    state.outcome.result = read;
    state.outcome.stopOffset = failedAt;
  }
  return state.outcome;
}

bool allocateDownloadPaths(AreaEntry* table, uint16_t count) {
  uint32_t total = 0;
  for (uint16_t i = 0; i < count; ++i)
    total += static_cast<uint32_t>(table[i].downloadPathLength) + 2;
  char* block = count > 0 ? static_cast<char*>(allocateZeroed(total)) : nullptr;
  if (block == nullptr) return count == 0;
  uint32_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    table[i].downloadPath = block + at;
    at += static_cast<uint32_t>(table[i].downloadPathLength) + 2;
  }
  return true;
}

void releaseDownloadPaths(AreaEntry* table, uint16_t count) {
  if (count == 0) return;
  releaseBlock(table[0].downloadPath);
  for (uint16_t i = 0; i < count; ++i) table[i].downloadPath = nullptr;
}

void loadAreaDownloadSettings() {
  copyString(pathBuffer, databasePaths.databaseDir);
  appendBounded(pathBuffer, "SYSFILE.DAT", kPathBufferSize);
  int16_t handle = openWithRetry(pathBuffer, kOpenReadDenyNone, 3);
  if (handle == -1) finish(kExitRefused);
  for (uint16_t pass = 0; pass < 2; ++pass) {
    uint32_t length = 0;
    if (!fileLength(handle, &length)) {
      noteLengthFailure(pathBuffer);
      finish(kExitReadError);
    }
    SettingsPass outcome =
        readSettingsPass(handle, length, transferSize, areaTable, areaCount, pass);
    if (outcome.result == kDecodeNoMemory) finish(kExitNoMemory);
    if (outcome.result != kDecodeOk) finish(kExitReadError);
    if (pass == 0 && !allocateDownloadPaths(areaTable, areaCount)) {
      writeConsole("\nDownload Path");
      finish(kExitNoMemory);
    }
  }
  closeFile(handle);
}
