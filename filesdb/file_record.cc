/*
 * Reads and changes single fields of the fixed part at their offsets in the image. The setters
 * alter the image alone, so the caller has to write it back for the file to change. The strings
 * are not in the image: recordDirectory takes their lengths from it and the characters from the
 * buffer that holds the record.
 */
#include "filesdb/file_record.h"

#include "platform/coding.h"

void copyFixedPart(FileRecord* record, const uint8_t* source) {
  for (uint16_t i = 0; i < kFileRecordFixedSize; ++i) record->image[i] = source[i];
}

uint16_t recordAreaNumber(const FileRecord* record) {
  return fixedPartAreaNumber(record->image);
}

uint8_t recordDownloadPriv(const FileRecord* record) {
  return record->image[kDownloadPrivField];
}

void setRecordDownloadPriv(FileRecord* record, uint8_t priv) {
  record->image[kDownloadPrivField] = priv;
}

uint32_t recordFileSize(const FileRecord* record) {
  return decodeFixed32(record->image + kFileSizeField);
}

void setRecordFileSize(FileRecord* record, uint32_t size) {
  encodeFixed32(record->image + kFileSizeField, size);
}

uint16_t recordFileDate(const FileRecord* record) {
  return decodeFixed16(record->image + kFileDateField);
}

void setRecordFileDate(FileRecord* record, uint16_t date) {
  encodeFixed16(record->image + kFileDateField, date);
}

uint16_t recordFileTime(const FileRecord* record) {
  return decodeFixed16(record->image + kFileTimeField);
}

void setRecordFileTime(FileRecord* record, uint16_t time) {
  encodeFixed16(record->image + kFileTimeField, time);
}

uint16_t recordFlags(const FileRecord* record) {
  return fixedPartFlags(record->image);
}

// Replaces the whole word: to keep the other bits, start from what recordFlags gives.
void setRecordFlags(FileRecord* record, uint16_t flags) {
  encodeFixed16(record->image + kRecordFlagsField, flags);
}

uint16_t recordText1Length(const FileRecord* record) {
  return decodeFixed16(record->image + kText1LengthField);
}

uint8_t recordPathLength(const FileRecord* record) {
  return record->image[kPathLengthField];
}

uint8_t recordText3Length(const FileRecord* record) {
  return record->image[kText3LengthField];
}

uint32_t recordContinuationOffset(const FileRecord* record) {
  return fixedPartContinuation(record->image);
}

// The largest sum is 64 + 65535 + 255 + 255 = 66109, beyond 16 bits.
uint32_t recordLength(const FileRecord* record) {
  return fixedPartRecordLength(record->image);
}

void storedFileName(const FileRecord* record, char* name) {
  const uint8_t* field = record->image + kFileNameField;
  uint16_t i = 0;
  for (; i < kLongestFileName && field[i] != 0; ++i) name[i] = static_cast<char>(field[i]);
  name[i] = '\0';
}

uint16_t recordDirectory(const FileRecord* record, const uint8_t* recordStart, char* dest,
                         uint16_t capacity) {
  // Text1 lies between the fixed part and the path, so a text1 of 10 bytes puts the path at 74.
  // The image and recordStart must belong to the same record, with the buffer holding it up to the
  // path's end.
  const uint8_t* path = recordStart + kFileRecordFixedSize + recordText1Length(record);
  uint16_t pathLength = recordPathLength(record);
  uint16_t length = 0;
  while (length < pathLength && path[length] != 0) {
    // Counting goes on after dest is full: a 20-character path with capacity 16 keeps 15
    // characters, gets its NUL at index 15 and returns 20.
    if (length + 1 < capacity) dest[length] = static_cast<char>(path[length]);
    ++length;
  }
  dest[length < capacity ? length : capacity - 1] = '\0';
  return length;
}

void encodeFileName(FileRecord* record, const char* name) {
  uint8_t* field = record->image + kFileNameField;
  // Clearing first removes the rest of a longer old name, and as the copy stops at 12 characters,
  // the thirteenth byte stays NUL.
  for (uint16_t i = 0; i < kFileNameFieldSize; ++i) field[i] = 0;
  for (uint16_t i = 0; i < kLongestFileName && name[i] != '\0'; ++i) {
    field[i] = static_cast<uint8_t>(name[i]);
  }
}
