// The reading of a file of records laid back to back (the area index,
// SYSFILE.DAT) in chunks of a buffer's size: every record is handed over
// whole, in file order; a record cut by the chunk end is read again, whole,
// with the next chunk. What a record is, and how long, the caller's visitor
// says.
#ifndef KADE_FILESDB_CHUNKED_RECORDS_H_
#define KADE_FILESDB_CHUNKED_RECORDS_H_

#include <stdint.h>

// How a decoding of a database file ended.
enum DecodeResult : uint8_t {
  kDecodeOk = 0,
  kDecodeNoMemory = 1,    // the read buffer could not be allocated
  kDecodeReadFailed = 2,  // a read failed or came back short
  kDecodeBadRecord = 3,   // a record that leaves no way forward
};

// What the visitor makes of the bytes at a record's start.
enum RecordStep : uint8_t {
  kRecordTaken,  // a whole record of the given length: go on after it
  kRecordLast,   // a whole record of the given length, and the last wanted
  kRecordCut,    // the record goes on past the chunk: read it with the next
  kRecordStop,   // no record here: the reading ends at it
};

struct RecordVisit {
  RecordStep step;
  uint16_t length;  // kRecordTaken, kRecordLast: the record's length
};

// Looks at the bytes at offset in the file: available of them are in the
// buffer at record (at least one); atFileEnd when they reach the file's end.
typedef RecordVisit (*ChunkedRecordVisitor)(void* context, const uint8_t* record,
                                            uint16_t available, uint32_t offset, bool atFileEnd);

// Reads the open file of length bytes from its start in chunks of chunkSize
// bytes (through a zero-filled buffer of chunkSize + 2 bytes) while at least
// minimumLeft bytes are left unread, handing each record's start to visitor.
// kDecodeReadFailed puts the failed chunk's offset in *failedAt. A visitor
// must never cut a record at the chunk's start.
DecodeResult readChunkedRecords(int16_t handle, uint32_t length, uint16_t chunkSize,
                                uint16_t minimumLeft, ChunkedRecordVisitor visitor, void* context,
                                uint32_t* failedAt);

#endif  // KADE_FILESDB_CHUNKED_RECORDS_H_
