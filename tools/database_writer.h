// The writer of the Opus database files, byte by byte as the formats lay them
// out: BBS.PRM, FILESBBS.ADX, SYSFILE.DAT and FILESBBS.DAT. kade-mkdb and
// kade-bigdb write installations with it, and the tests their fixtures. Every
// number is written little-endian by explicit byte writes, and every builder
// can also make the damaged files that the tests feed the program (short
// files, bad offsets, bad record lengths, trailing bytes).
#ifndef KADE_TOOLS_DATABASE_WRITER_H_
#define KADE_TOOLS_DATABASE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dbwriter {

using Bytes = std::vector<uint8_t>;

// Little-endian writes at an offset; the vector grows (zero-filled) as needed.
void put8(Bytes* bytes, size_t at, uint8_t value);
void put16(Bytes* bytes, size_t at, uint16_t value);
void put32(Bytes* bytes, size_t at, uint32_t value);
// Copies text (no terminator) to at.
void putText(Bytes* bytes, size_t at, const std::string& text);
// Appends text (no terminator) and gives the offset at which it begins.
size_t appendText(Bytes* bytes, const std::string& text);

// ---- BBS.PRM: a 796-byte header, then the string area.

const size_t kPrmHeaderSize = 796;
const size_t kPrmVersionAt = 0;
const size_t kPrmTaskAt = 1;
const size_t kPrmDatabaseDirAt = 548;
const size_t kPrmTaskDirAt = 644;

struct Prm {
  uint8_t version = 18;
  uint8_t taskNumber = 0;
  std::string databaseDir;  // stored NUL-terminated in the string area
  std::string taskDir;
  // Offsets within the string area; -1 points them at the texts above.
  int32_t databaseDirOffset = -1;
  int32_t taskDirOffset = -1;
};

// The whole file. The string area begins with one NUL (offset 0 is an empty
// text), then the database directory, then the task directory.
Bytes prmBytes(const Prm& prm);

// ---- FILESBBS.ADX: fixed-size records, no header.

enum class AdxLayout { kOld, kNew };  // 18-byte and 22-byte records

const size_t kAdxOldRecordSize = 18;
const size_t kAdxNewRecordSize = 22;

class AreaIndex {
 public:
  // layoutByte is written at offset 3 of every record; the byte of the first
  // record is what tells the layout (2 and above: new).
  explicit AreaIndex(AdxLayout layout);
  AreaIndex(AdxLayout layout, uint8_t layoutByte);

  AreaIndex& add(uint16_t areaNumber, uint32_t firstRecordOffset);
  // Bytes after the last whole record.
  AreaIndex& trailing(const Bytes& extra);

  size_t recordSize() const;
  Bytes bytes() const;

 private:
  AdxLayout layout_;
  uint8_t layoutByte_;
  Bytes records_;
  Bytes trailing_;
};

// ---- SYSFILE.DAT: variable records, a 126-byte fixed part then three strings.

const size_t kSysFixedSize = 126;
const size_t kSysAreaNumberAt = 32;
const size_t kSysRecordLengthAt = 36;
const size_t kSysDownloadPrivAt = 39;
const size_t kSysFirstLengthAt = 82;
const size_t kSysSecondLengthAt = 83;
const size_t kSysPathLengthAt = 84;

struct AreaDefinition {
  uint16_t areaNumber = 0;
  uint8_t downloadPriv = 0;
  std::string first;
  std::string second;
  std::string downloadPath;
  // Unused bytes after the strings, counted in the record length.
  size_t padding = 0;
  // Overrides of what is stored; -1 stores the true value. The record's bytes
  // are always the fixed part, the strings and the padding, whatever the
  // stored recordLength says.
  int32_t recordLength = -1;
  int32_t downloadPathLength = -1;
};

class SysFile {
 public:
  // Gives the offset of the record.
  size_t add(const AreaDefinition& definition);
  // Raw bytes at the end (a cut record, a short tail).
  void append(const Bytes& extra);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// ---- FILESBBS.DAT: records of a 64-byte fixed part and three strings.

const size_t kDatFixedSize = 64;
const size_t kDatAreaNumberAt = 0;
const size_t kDatFileNameAt = 2;
const size_t kDatFileNameSize = 13;
const size_t kDatDownloadPrivAt = 15;
const size_t kDatFileSizeAt = 16;
const size_t kDatFileDateAt = 20;
const size_t kDatFileTimeAt = 22;
const size_t kDatRecordFlagsAt = 24;
const size_t kDatFree1At = 26;  // 10 bytes
const size_t kDatText1LengthAt = 36;
const size_t kDatPathLengthAt = 38;
const size_t kDatText3LengthAt = 39;
const size_t kDatContinuationAt = 40;
const size_t kDatFree2At = 44;  // 20 bytes

const uint16_t kRecSkip = 0x0002;
const uint16_t kRecMissing = 0x0010;
const uint16_t kRecExempt = 0x0020;
const uint16_t kRecDeleted = 0x0080;

struct FileEntry {
  uint16_t areaNumber = 0;
  // Stored as given in the 13 name bytes, the rest zero-filled; a text with
  // leftovers after a NUL, or 13 bytes without one, is stored as it stands.
  std::string fileName;
  uint8_t downloadPriv = 0;
  uint32_t fileSize = 0;
  uint16_t fileDate = 0;
  uint16_t fileTime = 0;
  uint16_t recordFlags = 0;
  std::string text1;
  std::string filePath;
  std::string text3;
  uint32_t continuationOffset = 0;
  Bytes free1;  // up to 10 bytes at 26
  Bytes free2;  // up to 20 bytes at 44
};

class FilesDat {
 public:
  // Appends the record and gives its offset.
  uint32_t add(const FileEntry& entry);
  // Sets the continuation offset of the record at recordOffset.
  void setContinuation(uint32_t recordOffset, uint32_t continuation);
  // Raw bytes at the end.
  void append(const Bytes& extra);
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The 64-byte fixed part of the record at offset in a FILESBBS.DAT image.
Bytes fixedPartAt(const Bytes& dat, uint32_t offset);

// ---- Files on disk.

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

}  // namespace dbwriter

#endif  // KADE_TOOLS_DATABASE_WRITER_H_
