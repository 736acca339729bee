// A record of FILESBBS.DAT: the 64-byte fixed part, held as the image that is
// written back, followed in the file by three counted strings (text1, the
// file's own directory, text3). Fields are read and written at their offsets,
// little-endian; the strings stay in the transfer buffer and are never held.
#ifndef KADE_FILESDB_FILE_RECORD_H_
#define KADE_FILESDB_FILE_RECORD_H_

#include <stdint.h>

#include "platform/coding.h"

// Bits of the record flag word; all others are carried through as read.
const uint16_t REC_SKIP = 0x0002;     // passed over by every operation
const uint16_t REC_MISSING = 0x0010;  // the file was not found
const uint16_t REC_EXEMPT = 0x0020;   // never cleaned, never refreshed
const uint16_t REC_DELETED = 0x0080;  // the entry is deleted

const uint16_t kFileRecordFixedSize = 64;
// The name field: 13 bytes, a name of up to 12 characters and its NUL.
const uint16_t kFileNameFieldSize = 13;
const uint16_t kLongestFileName = 12;

// Where the fields lie in the fixed part.
const uint16_t kAreaNumberField = 0;
const uint16_t kFileNameField = 2;
const uint16_t kDownloadPrivField = 15;
const uint16_t kFileSizeField = 16;
const uint16_t kFileDateField = 20;
const uint16_t kFileTimeField = 22;
const uint16_t kRecordFlagsField = 24;
const uint16_t kText1LengthField = 36;
const uint16_t kPathLengthField = 38;
const uint16_t kText3LengthField = 39;
const uint16_t kContinuationField = 40;

// The fields the scan needs of every record, read where its fixed part lies
// (in the transfer buffer), without taking a copy of it first.
inline uint16_t fixedPartAreaNumber(const uint8_t* fixedPart) {
  return decodeFixed16(fixedPart + kAreaNumberField);
}
inline uint16_t fixedPartFlags(const uint8_t* fixedPart) {
  return decodeFixed16(fixedPart + kRecordFlagsField);
}
inline uint32_t fixedPartContinuation(const uint8_t* fixedPart) {
  return decodeFixed32(fixedPart + kContinuationField);
}
// The whole length of the record: the fixed part and its three strings.
inline uint32_t fixedPartRecordLength(const uint8_t* fixedPart) {
  return static_cast<uint32_t>(kFileRecordFixedSize) +
         decodeFixed16(fixedPart + kText1LengthField) + fixedPart[kPathLengthField] +
         fixedPart[kText3LengthField];
}

struct FileRecord {
  uint8_t image[kFileRecordFixedSize];
};

// Copies the fixed part that begins at source into the image.
void copyFixedPart(FileRecord* record, const uint8_t* source);

uint16_t recordAreaNumber(const FileRecord* record);
uint8_t recordDownloadPriv(const FileRecord* record);
void setRecordDownloadPriv(FileRecord* record, uint8_t priv);
uint32_t recordFileSize(const FileRecord* record);
void setRecordFileSize(FileRecord* record, uint32_t size);
uint16_t recordFileDate(const FileRecord* record);
void setRecordFileDate(FileRecord* record, uint16_t date);
uint16_t recordFileTime(const FileRecord* record);
void setRecordFileTime(FileRecord* record, uint16_t time);
uint16_t recordFlags(const FileRecord* record);
void setRecordFlags(FileRecord* record, uint16_t flags);
uint16_t recordText1Length(const FileRecord* record);
uint8_t recordPathLength(const FileRecord* record);
uint8_t recordText3Length(const FileRecord* record);
uint32_t recordContinuationOffset(const FileRecord* record);

// Whole length of the record in the file: the fixed part and its three
// strings, in 32 bits (it can exceed 65535).
uint32_t recordLength(const FileRecord* record);

// The stored name into name (kFileNameFieldSize bytes): the field up to its
// NUL, or its first 12 characters when the field holds none.
void storedFileName(const FileRecord* record, char* name);

// The record's own directory into dest (capacity bytes, at least 1), taken
// from the record that begins at recordStart in the buffer: at most
// pathLength characters, ending early at a NUL, and at most capacity - 1 of
// them kept. Gives the length of the directory string itself, which exceeds
// capacity - 1 when it was cut.
uint16_t recordDirectory(const FileRecord* record, const uint8_t* recordStart, char* dest,
                         uint16_t capacity);

// Zero-fills the 13 name bytes and writes name (up to 12 characters) with its
// NUL; nothing beyond the name field is touched.
void encodeFileName(FileRecord* record, const char* name);

#endif  // KADE_FILESDB_FILE_RECORD_H_
