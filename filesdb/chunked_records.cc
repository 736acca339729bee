/*
 * Reads a file chunk by chunk and lets the visitor decide how far each record moves the position.
 * The file offset and the bytes left advance only by what was consumed, so a cut record starts the
 * next chunk.
 */
#include "filesdb/chunked_records.h"

#include "platform/file_access.h"
#include "platform/services.h"

DecodeResult readChunkedRecords(int16_t handle, uint32_t length, uint16_t chunkSize,
                                uint16_t minimumLeft, ChunkedRecordVisitor visitor, void* context,
                                uint32_t* failedAt) {
  uint8_t* buffer = static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(chunkSize) + 2));
  if (buffer == nullptr) return kDecodeNoMemory;
  DecodeResult result = kDecodeOk;
  bool goOn = true;
  uint32_t offset = 0;
  uint32_t left = length;
  while (left >= minimumLeft && left > 0 && goOn) {
    uint16_t chunk = left < chunkSize ? static_cast<uint16_t>(left) : chunkSize;
    uint32_t chunkStart = offset;
    if (readAt(handle, buffer, chunk, offset) != chunk) {
      result = kDecodeReadFailed;
      *failedAt = chunkStart;
      break;
    }
    offset += chunk;
    bool atFileEnd = chunkStart + chunk == length;
    uint16_t position = 0;
    while (position < chunk && goOn) {
      uint16_t remaining = static_cast<uint16_t>(chunk - position);
      RecordVisit visit =
          visitor(context, buffer + position, remaining, chunkStart + position, atFileEnd);
      if (visit.step == kRecordCut) {
        // With 22-byte records and a chunk of 100, four records take 88 bytes and the last 12 are
        // given back, so offset and left both move by 88. A cut at position 0 would move neither
        // and repeat forever.
        offset -= remaining;
        chunk = position;
        break;
      }
      if (visit.step == kRecordStop) {
        goOn = false;
        break;
      }
      goOn = visit.step == kRecordTaken;
      // A taken record of length 0 would be handed over again without end.
      position = static_cast<uint16_t>(position + visit.length);
    }
    left -= chunk;
  }
  releaseBlock(buffer);
  return result;
}
