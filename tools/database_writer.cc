/*
 * Builds the images of the database files in memory and moves whole images to and from disk. Fixed
 * parts start zero-filled and take their numbers at set offsets through the put functions, so a
 * field nobody sets stays zero; strings follow through appendText. AreaIndex, SysFile and FilesDat
 * gather records in the order of the add calls, and the offsets that SysFile and FilesDat return
 * locate records later, as setContinuation needs. Nothing reaches the disk until writeFile gets
 * the finished bytes.
 */
#include "tools/database_writer.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dbwriter {

void put8(Bytes* bytes, size_t at, uint8_t value) {
  // Grows only: a write inside the vector keeps its size, so fields can be patched in any order.
  if (bytes->size() < at + 1) bytes->resize(at + 1, 0);
  (*bytes)[at] = value;
}

// Low byte first: 0x1234 is stored as 34 12.
void put16(Bytes* bytes, size_t at, uint16_t value) {
  put8(bytes, at, static_cast<uint8_t>(value & 0xFF));
  put8(bytes, at + 1, static_cast<uint8_t>(value >> 8));
}

void put32(Bytes* bytes, size_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void putText(Bytes* bytes, size_t at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) put8(bytes, at + i, static_cast<uint8_t>(text[i]));
}

size_t appendText(Bytes* bytes, const std::string& text) {
  size_t at = bytes->size();
  bytes->insert(bytes->end(), text.begin(), text.end());
  return at;
}

// ---- BBS.PRM

Bytes prmBytes(const Prm& prm) {
  Bytes file(kPrmHeaderSize, 0);
  put8(&file, kPrmVersionAt, prm.version);
  put8(&file, kPrmTaskAt, prm.taskNumber);
  Bytes strings(1, 0);
  size_t databaseAt = appendText(&strings, prm.databaseDir);
  strings.push_back(0);
  size_t taskAt = appendText(&strings, prm.taskDir);
  strings.push_back(0);
  // The offsets count from the start of the string area, not of the file. With a databaseDir of 5
  // characters, it lies at 1 and taskDir at 1 + 5 + 1 = 7, which is byte 803 of the file.
  put16(&file, kPrmDatabaseDirAt,
        static_cast<uint16_t>(prm.databaseDirOffset < 0 ? databaseAt : prm.databaseDirOffset));
  put16(&file, kPrmTaskDirAt,
        static_cast<uint16_t>(prm.taskDirOffset < 0 ? taskAt : prm.taskDirOffset));
  file.insert(file.end(), strings.begin(), strings.end());
  return file;
}

// ---- FILESBBS.ADX

AreaIndex::AreaIndex(AdxLayout layout) : AreaIndex(layout, layout == AdxLayout::kNew ? 2 : 0) {}

// The byte is independent of the layout: it changes what is stored at offset 3, while the record
// size follows layout_ alone.
AreaIndex::AreaIndex(AdxLayout layout, uint8_t layoutByte)
    : layout_(layout), layoutByte_(layoutByte) {}

size_t AreaIndex::recordSize() const {
  return layout_ == AdxLayout::kNew ? kAdxNewRecordSize : kAdxOldRecordSize;
}

AreaIndex& AreaIndex::add(uint16_t areaNumber, uint32_t firstRecordOffset) {
  size_t at = records_.size();
  // Resizing by a whole record first keeps records_ a multiple of the record size, whichever
  // fields are then set.
  records_.resize(at + recordSize(), 0);
  put16(&records_, at, areaNumber);
  put8(&records_, at + 3, layoutByte_);
  put32(&records_, at + 8, firstRecordOffset);
  return *this;
}

// Kept apart from records_, so an add after this call still puts its record before the extra
// bytes.
AreaIndex& AreaIndex::trailing(const Bytes& extra) {
  trailing_.insert(trailing_.end(), extra.begin(), extra.end());
  return *this;
}

Bytes AreaIndex::bytes() const {
  Bytes file = records_;
  file.insert(file.end(), trailing_.begin(), trailing_.end());
  return file;
}

// ---- SYSFILE.DAT

size_t SysFile::add(const AreaDefinition& definition) {
  size_t at = bytes_.size();
  Bytes record(kSysFixedSize, 0);
  put16(&record, kSysAreaNumberAt, definition.areaNumber);
  put8(&record, kSysDownloadPrivAt, definition.downloadPriv);
  put8(&record, kSysFirstLengthAt, static_cast<uint8_t>(definition.first.size()));
  put8(&record, kSysSecondLengthAt, static_cast<uint8_t>(definition.second.size()));
  put8(&record, kSysPathLengthAt,
       static_cast<uint8_t>(definition.downloadPathLength < 0 ? definition.downloadPath.size()
                                                              : definition.downloadPathLength));
  appendText(&record, definition.first);
  appendText(&record, definition.second);
  appendText(&record, definition.downloadPath);
  record.resize(record.size() + definition.padding, 0);
  // Stored last, once the strings and padding are in. Strings of 4, 4 and 10 bytes with padding 2
  // give 126 + 18 + 2 = 146.
  put16(
      &record, kSysRecordLengthAt,
      static_cast<uint16_t>(definition.recordLength < 0 ? record.size() : definition.recordLength));
  bytes_.insert(bytes_.end(), record.begin(), record.end());
  return at;
}

void SysFile::append(const Bytes& extra) {
  bytes_.insert(bytes_.end(), extra.begin(), extra.end());
}

// ---- FILESBBS.DAT

uint32_t FilesDat::add(const FileEntry& entry) {
  // Checked before anything is appended, so a throw leaves the image as it was. The limits keep
  // each field clear of its neighbour (the name fills 2 to 14, the privilege is at 15) and each
  // length within its stored width.
  if (entry.fileName.size() > kDatFileNameSize || entry.free1.size() > 10 ||
      entry.free2.size() > 20 || entry.text1.size() > 0xFFFF || entry.filePath.size() > 0xFF ||
      entry.text3.size() > 0xFF) {
    throw std::invalid_argument("file entry field too long");
  }
  Bytes record(kDatFixedSize, 0);
  put16(&record, kDatAreaNumberAt, entry.areaNumber);
  putText(&record, kDatFileNameAt, entry.fileName);
  put8(&record, kDatDownloadPrivAt, entry.downloadPriv);
  put32(&record, kDatFileSizeAt, entry.fileSize);
  put16(&record, kDatFileDateAt, entry.fileDate);
  put16(&record, kDatFileTimeAt, entry.fileTime);
  put16(&record, kDatRecordFlagsAt, entry.recordFlags);
  for (size_t i = 0; i < entry.free1.size(); ++i) put8(&record, kDatFree1At + i, entry.free1[i]);
  put16(&record, kDatText1LengthAt, static_cast<uint16_t>(entry.text1.size()));
  put8(&record, kDatPathLengthAt, static_cast<uint8_t>(entry.filePath.size()));
  put8(&record, kDatText3LengthAt, static_cast<uint8_t>(entry.text3.size()));
  put32(&record, kDatContinuationAt, entry.continuationOffset);
  for (size_t i = 0; i < entry.free2.size(); ++i) put8(&record, kDatFree2At + i, entry.free2[i]);
  appendText(&record, entry.text1);
  appendText(&record, entry.filePath);
  appendText(&record, entry.text3);
  // Taken before the insert, so it is where this record begins. After a first record with 5 bytes
  // of strings, the second gets 64 + 5 = 69.
  uint32_t at = size();
  bytes_.insert(bytes_.end(), record.begin(), record.end());
  return at;
}

void FilesDat::setContinuation(uint32_t recordOffset, uint32_t continuation) {
  // Without this check put32 would silently grow the image. It tests only that a fixed part fits
  // there, not that a record begins at the offset.
  if (recordOffset + kDatFixedSize > bytes_.size()) {
    throw std::out_of_range("no record at this offset");
  }
  put32(&bytes_, recordOffset + kDatContinuationAt, continuation);
}

// Unlike AreaIndex::trailing, these bytes go in at once, and a later add begins its record after
// them.
void FilesDat::append(const Bytes& extra) {
  bytes_.insert(bytes_.end(), extra.begin(), extra.end());
}

Bytes fixedPartAt(const Bytes& dat, uint32_t offset) {
  if (offset + kDatFixedSize > dat.size()) throw std::out_of_range("no record at this offset");
  return Bytes(dat.begin() + offset, dat.begin() + offset + kDatFixedSize);
}

// ---- Files on disk

void writeFile(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps Windows from turning each 0x0A byte into two.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since the stream then stays in its failed state through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The streambuf iterators take every byte as it is, whitespace included; an empty file gives an
  // empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dbwriter
