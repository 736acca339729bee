// The walk through one area's records in FILESBBS.DAT: chunk by chunk from
// the area's first record, through its run of records and the runs its
// continuations lead to. The walk decodes and ends nothing: it hands each
// whole record of the area, and each place where it passes over something or
// stops early, to its caller, and says whether every read succeeded.
#ifndef KADE_FILESDB_RECORD_WALK_H_
#define KADE_FILESDB_RECORD_WALK_H_

#include <stdint.h>

#include "filesdb/file_record.h"

// Where the walk passes over a record or ends an area early. offset is where
// it happens in the file; value is the continuation offset where one is
// concerned, else 0.
enum WalkNote : uint8_t {
  // The area's first-record offset lies at or beyond the end of the file.
  kWalkStartBeyondEnd = 0,
  // The file ends inside the record at offset: the area ends there.
  kWalkRecordCutAtFileEnd = 1,
  // The record at offset is longer than a chunk: passed over.
  kWalkRecordTooLong = 2,
  // At the record of another area at offset the walk goes on at value.
  kWalkContinuationFollowed = 3,
  // The continuation to value leads back to records already walked: the
  // area ends at offset.
  kWalkContinuationLeadsBack = 4,
  // The continuation to value is one stretch too many: the area ends.
  kWalkTooManyContinuations = 5,
  // The run at offset has come to records already walked: the area ends.
  kWalkReachedWalkedRecords = 6,
  // The read of the chunk at offset failed or came back short: the walk
  // ends and gives false.
  kWalkReadFailed = 7,
};

struct WalkVisitor {
  // A record of the area that lies wholly in the chunk (flagged ones
  // included): recordStart is its first byte in the buffer (the fixed part,
  // then its strings), offset its place in the file. The walk reads the
  // fields it needs where they lie and copies nothing; the visitor decodes
  // what it needs (copyFixedPart).
  void (*record)(void* context, const uint8_t* recordStart, uint32_t offset);
  // Null when the caller takes no notes.
  void (*note)(void* context, WalkNote note, uint32_t offset, uint32_t value);
  void* context;
};

// The open record file and the buffer the walk reads it through.
struct RecordWalk {
  int16_t handle;
  uint32_t fileLength;
  uint8_t* buffer;  // chunkSize + 2 bytes
  uint16_t chunkSize;
  // Set when one walk follows another over the same open file and buffer:
  // an area that begins in the part of the last chunk that the walk before
  // never reached takes those bytes from the buffer instead of reading them
  // again.
  bool chunkCarriesOver = false;
};

// Walks the records of areaNumber from firstRecordOffset. False when a chunk
// read failed or came back short; the walk stops there.
bool walkAreaRecords(const RecordWalk* walk, uint16_t areaNumber, uint32_t firstRecordOffset,
                     const WalkVisitor* visitor);

// Clears the walk's state, as at program start (between test runs in one
// process only).
void resetRecordWalk();

#endif  // KADE_FILESDB_RECORD_WALK_H_
