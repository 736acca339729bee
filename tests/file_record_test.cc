/*
 * Builds file records byte by byte and checks what the accessors read back from them. makeRecord
 * lays out a whole record, copyFixedPart takes its first 64 bytes into a FileRecord, and the
 * accessors then work on that copy. Only recordDirectory also needs the whole record, because the
 * directory lies after the fixed part. The name is tested in both directions, decoded by
 * storedFileName and rewritten in place by encodeFileName.
 */
#include "filesdb/file_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A record as it lies in the file: the fixed part with the given string
// lengths and name field, then the strings; every other byte of the fixed
// part holds a pattern of its own offset.
std::vector<uint8_t> makeRecord(uint16_t text1Length, const std::string& path, uint8_t pathLength,
                                uint8_t text3Length, const std::string& nameField) {
  std::vector<uint8_t> bytes(64u + text1Length + pathLength + text3Length, 0xEE);
  // Bytes 0 to 63 become 0xA0 to 0xDF, so none of them equals the 0xEE of the string area, and a
  // read or write at a wrong offset shows.
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  bytes[0] = 0x0C;  // area 12
  bytes[1] = 0x00;
  std::memset(&bytes[2], 0, 13);
  // At most 13 bytes are taken; a shorter name keeps the NULs of the memset behind it.
  std::memcpy(&bytes[2], nameField.data(), nameField.size() < 13 ? nameField.size() : 13);
  // Low byte first: 300 is 0x012C, stored as 0x2C and then 0x01.
  bytes[36] = static_cast<uint8_t>(text1Length & 0xFF);
  bytes[37] = static_cast<uint8_t>(text1Length >> 8);
  bytes[38] = pathLength;
  bytes[39] = text3Length;
  // The whole path is copied, even past pathLength, so it must fit in pathLength + text3Length
  // bytes. A shorter path leaves 0xEE behind it.
  std::memcpy(&bytes[64 + text1Length], path.data(), path.size());
  return bytes;
}

TEST(FileRecordTest, DecodesFieldsLittleEndian) {
  std::vector<uint8_t> bytes = makeRecord(0, "", 0, 0, "A.ZIP");
  // From offset 15 on: one byte of privilege, four of size, then two each of date, time and flags.
  // The bytes differ, so a swapped order changes the value: 12 34 56 78 must read as 0x78563412.
  const uint8_t fields[] = {0x07, 0x12, 0x34, 0x56, 0x78, 0x21, 0x43, 0x65, 0x87, 0x92, 0x00};
  std::memcpy(&bytes[15], fields, sizeof fields);  // priv, size, date, time, flags
  const uint8_t continuation[] = {0x10, 0x20, 0x30, 0x40};
  std::memcpy(&bytes[40], continuation, 4);
  FileRecord record;
  copyFixedPart(&record, bytes.data());
  EXPECT_EQ(recordAreaNumber(&record), 12);
  EXPECT_EQ(recordDownloadPriv(&record), 0x07);
  EXPECT_EQ(recordFileSize(&record), 0x78563412u);
  EXPECT_EQ(recordFileDate(&record), 0x4321);
  EXPECT_EQ(recordFileTime(&record), 0x8765);
  EXPECT_EQ(recordFlags(&record), REC_DELETED | REC_SKIP | REC_MISSING);
  EXPECT_EQ(recordContinuationOffset(&record), 0x40302010u);
}

TEST(FileRecordTest, LengthCountsAllThreeStringsIn32Bits) {
  struct Row {
    uint16_t text1;
    uint8_t path;
    uint8_t text3;
    uint32_t length;
  };
  // The first row is 64 + 300 + 0 + 10 = 374. The second, 64 + 65535 + 255 + 255 = 66109, would
  // wrap to 573 in 16 bits.
  const Row rows[] = {{300, 0, 10, 374}, {65535, 255, 255, 66109}, {0, 0, 0, 64}};
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes = makeRecord(row.text1, "", row.path, row.text3, "A");
    FileRecord record;
    copyFixedPart(&record, bytes.data());
    EXPECT_EQ(recordLength(&record), row.length);
  }
}

TEST(FileRecordTest, DirectoryStopsAtItsLengthOrANul) {
  struct Row {
    std::string path;
    uint8_t pathLength;
    const char* directory;
  };
  // The second path is built with an explicit count to keep its inner NUL, which ends the
  // directory after 3 of 6 bytes. The third is longer than its stated length of 3, so its tail
  // lies in the third string and must not be read.
  const Row rows[] = {
      {"C:\\X\\", 5, "C:\\X\\"},
      {std::string("C:\\\0XY", 6), 6, "C:\\"},
      {"C:\\FILES\\", 3, "C:\\"},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes = makeRecord(300, row.path, row.pathLength, 10, "A");
    FileRecord record;
    copyFixedPart(&record, bytes.data());
    char directory[256];
    EXPECT_EQ(recordDirectory(&record, bytes.data(), directory, sizeof directory),
              std::strlen(row.directory));
    EXPECT_STREQ(directory, row.directory);
    // The record length follows the stored path length, not the shorter directory: 374 + 6 = 380
    // in the second row.
    EXPECT_EQ(recordLength(&record), 374u + row.pathLength);
  }
}

TEST(FileRecordTest, DirectoryCutToItsStorageGivesTheWholeLength) {
  std::string path(100, 'D');
  std::vector<uint8_t> bytes = makeRecord(0, path, 100, 0, "A");
  FileRecord record;
  copyFixedPart(&record, bytes.data());
  char directory[9];
  std::memset(directory, 'Z', sizeof directory);
  // The size of 8 includes the terminator, so seven characters are delivered while the result
  // still reports all 100. The ninth byte is a guard against writing past the given size.
  EXPECT_EQ(recordDirectory(&record, bytes.data(), directory, 8), 100);
  EXPECT_STREQ(directory, "DDDDDDD");
  EXPECT_EQ(directory[8], 'Z');
}

TEST(FileRecordTest, StoredNameEndsAtNulOrAfterTwelve) {
  struct Row {
    const char field[14];
    const char* name;
  };
  // Each field is 13 bytes. The second has no NUL at all, so the name must stop after 12
  // characters; the third starts with a NUL and gives an empty name.
  const Row rows[] = {
      {"A.ZIP\0LEFTOVR", "A.ZIP"},
      {"ABCDEFGH.ZIPX", "ABCDEFGH.ZIP"},
      {"\0BCDEFGH.ZIP", ""},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes = makeRecord(0, "", 0, 0, std::string(row.field, 13));
    FileRecord record;
    copyFixedPart(&record, bytes.data());
    char name[13];
    storedFileName(&record, name);
    EXPECT_STREQ(name, row.name);
  }
}

TEST(FileRecordTest, EncodeRewritesOnlyTheNameField) {
  struct Row {
    const char field[14];
    const char* name;
  };
  const Row rows[] = {
      {"A.ZIP\0LEFTOVR", "A.ZIP"},
      {"ABCDEFGH.ZIPX", "NEWNAME.TXT"},
      {"OLD.ZIP\0\0\0\0\0\0", "ABCDEFGH.ZIP"},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes = makeRecord(0, "", 0, 0, std::string(row.field, 13));
    FileRecord record;
    copyFixedPart(&record, bytes.data());
    encodeFileName(&record, row.name);
    uint8_t expected[64];
    std::memcpy(expected, bytes.data(), 64);
    // The old name is cleared in full before the new one goes in, so LEFTOVR must not survive
    // behind a short name.
    std::memset(expected + 2, 0, 13);
    std::memcpy(expected + 2, row.name, std::strlen(row.name));
    EXPECT_EQ(std::memcmp(record.image, expected, 64), 0) << row.name;
  }
}

}  // namespace
