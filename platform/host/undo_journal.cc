// The undo journal's encoder and decoder; the layout is in the header.
#include "platform/host/undo_journal.h"

#include <string.h>

#include <string>
#include <vector>

#include "platform/coding.h"

namespace {

// Byte offsets from the start of a run header: two-byte fields at 8 and 10, four-byte fields at 12
// and 24, and the eight-byte time at 16. Encoder and decoder share them, so moving one changes the
// format of journals already on disk.
const size_t kHeaderVersionAt = 8;
const size_t kHeaderPathLengthAt = 10;
const size_t kHeaderDatabaseLengthAt = 12;
const size_t kHeaderTimeAt = 16;
const size_t kHeaderCommandLengthAt = 24;
const size_t kRecordOffsetAt = 1;
const size_t kRecordBeforeAt = 5;
const size_t kRecordAfterAt = kRecordBeforeAt + kJournalImageSize;
const size_t kEraseLengthAt = 1;
const size_t kEraseFixedSize = 3;

// The time is stored as two 32-bit halves, low half first. Going through uint64_t keeps the bit
// pattern of a negative time: -1 becomes two halves of 0xFFFFFFFF, which decodeTime joins to -1
// again.
void encodeTime(uint8_t* p, int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  encodeFixed32(p, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  encodeFixed32(p + 4, static_cast<uint32_t>(bits >> 32));
}

int64_t decodeTime(const uint8_t* p) {
  uint64_t bits = decodeFixed32(p) | (static_cast<uint64_t>(decodeFixed32(p + 4)) << 32);
  return static_cast<int64_t>(bits);
}

// Appends the check value of everything in block so far.
void appendCheck(std::vector<uint8_t>* block) {
  // The size is taken before the block grows, so the check value does not cover its own bytes;
  // data() is asked for again after resize, which may move the buffer.
  size_t size = block->size();
  uint32_t check = journalCheckValue(block->data(), size);
  block->resize(size + kJournalCheckSize);
  encodeFixed32(block->data() + size, check);
}

// The caller must already know that kJournalCheckSize bytes follow sizeBeforeCheck, since they are
// read here without a bounds test.
bool checkHolds(const uint8_t* block, size_t sizeBeforeCheck) {
  return decodeFixed32(block + sizeBeforeCheck) == journalCheckValue(block, sizeBeforeCheck);
}

// The constant false lets decodeJournal set the damage and leave in one statement; decodeHeader
// ignores it and returns 0.
bool fail(JournalDamage* damage, uint64_t offset, const std::string& reason) {
  damage->offset = offset;
  damage->reason = reason;
  return false;
}

// The run header at data[at..size). Gives its size, or 0 with damage set.
size_t decodeHeader(const uint8_t* data, size_t size, size_t at, JournalRun* run,
                    JournalDamage* damage) {
  const uint8_t* p = data + at;
  size_t left = size - at;
  // This test makes the fixed fields readable and keeps the subtraction for body below from
  // wrapping.
  if (left < kJournalHeaderFixedSize + kJournalCheckSize) {
    fail(damage, at, "a run header cut short");
    return 0;
  }
  if (memcmp(p, kJournalMagic, kJournalMagicSize) != 0) {
    fail(damage, at, "no run header where one begins");
    return 0;
  }
  // The version is tested before the lengths and the check value, because those are found by this
  // version's layout.
  uint16_t version = decodeFixed16(p + kHeaderVersionAt);
  if (version != kJournalVersion) {
    fail(damage, at,
         "a run header of format version " + std::to_string(version) +
             " (this program reads version " + std::to_string(kJournalVersion) + ")");
    return 0;
  }
  size_t pathLength = decodeFixed16(p + kHeaderPathLengthAt);
  size_t commandLength = decodeFixed32(p + kHeaderCommandLengthAt);
  size_t body = left - kJournalHeaderFixedSize - kJournalCheckSize;
  // Subtracting instead of adding the two lengths avoids an overflow. With a body of 100 and a
  // path of 40, a command length of 60 passes and 61 is refused.
  if (pathLength > body || commandLength > body - pathLength) {
    fail(damage, at, "a run header cut short");
    return 0;
  }
  size_t blockSize = kJournalHeaderFixedSize + pathLength + commandLength;
  if (!checkHolds(p, blockSize)) {
    fail(damage, at, "a run header whose check value does not match");
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(p + kJournalHeaderFixedSize);
  run->at = at;
  run->header.databasePath.assign(text, pathLength);
  run->header.databaseLength = decodeFixed32(p + kHeaderDatabaseLengthAt);
  run->header.openedAt = decodeTime(p + kHeaderTimeAt);
  const char* words = text + pathLength;
  // The loop below stores a word only when it meets its NUL, so an unended last word would be lost
  // without this test. A command length of 0 is valid and gives no words.
  if (commandLength > 0 && words[commandLength - 1] != '\0') {
    fail(damage, at, "a run header whose command line is not ended");
    return 0;
  }
  // Empty arguments survive: the five bytes a, NUL, NUL, b, NUL give "a", "" and "b", with begin
  // moving from 0 to 2, 3 and 5.
  size_t begin = 0;
  for (size_t i = 0; i < commandLength; ++i) {
    if (words[i] != '\0') continue;
    run->header.commandLine.emplace_back(words + begin, i - begin);
    begin = i + 1;
  }
  return blockSize + kJournalCheckSize;
}

}  // namespace

// 32-bit FNV-1a: the XOR comes before the multiplication, which wraps modulo 2^32. Zero bytes give
// the starting value.
uint32_t journalCheckValue(const uint8_t* bytes, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header) {
  // The length field has 16 bits, so a longer path is cut to 65535 bytes and the stored length
  // still matches the bytes that follow.
  std::string path = header.databasePath.substr(0, 0xFFFF);
  std::string command;
  for (const std::string& word : header.commandLine) {
    command += word;
    command += '\0';
  }
  std::vector<uint8_t> block(kJournalHeaderFixedSize);
  memcpy(block.data(), kJournalMagic, kJournalMagicSize);
  encodeFixed16(block.data() + kHeaderVersionAt, kJournalVersion);
  encodeFixed16(block.data() + kHeaderPathLengthAt, static_cast<uint16_t>(path.size()));
  encodeFixed32(block.data() + kHeaderDatabaseLengthAt, header.databaseLength);
  encodeTime(block.data() + kHeaderTimeAt, header.openedAt);
  encodeFixed32(block.data() + kHeaderCommandLengthAt, static_cast<uint32_t>(command.size()));
  block.insert(block.end(), path.begin(), path.end());
  block.insert(block.end(), command.begin(), command.end());
  appendCheck(&block);
  return block;
}

// The caller provides kJournalRecordEntrySize bytes at out and kJournalImageSize bytes in each
// image; guardWrite tests its count for this before it calls.
void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after) {
  out[0] = kJournalRecordKind;
  encodeFixed32(out + kRecordOffsetAt, recordOffset);
  memcpy(out + kRecordBeforeAt, before, kJournalImageSize);
  memcpy(out + kRecordAfterAt, after, kJournalImageSize);
  size_t checkAt = kJournalRecordEntrySize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

std::vector<uint8_t> encodeJournalEraseEntry(const std::string& path) {
  std::string kept = path.substr(0, 0xFFFF);
  std::vector<uint8_t> block(kEraseFixedSize);
  block[0] = kJournalEraseKind;
  encodeFixed16(block.data() + kEraseLengthAt, static_cast<uint16_t>(kept.size()));
  block.insert(block.end(), kept.begin(), kept.end());
  appendCheck(&block);
  return block;
}

// Stops at the first damaged block, with damage->offset at that block's start; the runs and
// entries before it stay in runs. Empty data is a valid journal without runs.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage) {
  runs->clear();
  size_t at = 0;
  while (at < size) {
    uint8_t kind = data[at];
    if (kind == static_cast<uint8_t>(kJournalMagic[0])) {
      JournalRun run;
      size_t used = decodeHeader(data, size, at, &run, damage);
      if (used == 0) return false;
      runs->push_back(std::move(run));
      at += used;
      continue;
    }
    if (kind != kJournalRecordKind && kind != kJournalEraseKind) {
      return fail(damage, at, "an unknown block (first byte " + std::to_string(kind) + ")");
    }
    // An entry belongs to the latest header before it, so runs->back() needs at least one run.
    if (runs->empty()) return fail(damage, at, "an entry before any run header");
    JournalRun& run = runs->back();
    JournalEntry entry;
    entry.at = at;
    entry.kind = kind;
    const uint8_t* p = data + at;
    size_t left = size - at;
    size_t blockSize;
    if (kind == kJournalRecordKind) {
      if (left < kJournalRecordEntrySize) return fail(damage, at, "a record entry cut short");
      blockSize = kJournalRecordEntrySize - kJournalCheckSize;
      if (!checkHolds(p, blockSize)) {
        return fail(damage, at, "a record entry whose check value does not match");
      }
      entry.recordOffset = decodeFixed32(p + kRecordOffsetAt);
      memcpy(entry.before, p + kRecordBeforeAt, kJournalImageSize);
      memcpy(entry.after, p + kRecordAfterAt, kJournalImageSize);
      // The sum is made in 64 bits: near 0xFFFFFFFF a 32-bit sum would wrap to a small number and
      // pass. A record that ends exactly at the database length is accepted.
      uint64_t end = static_cast<uint64_t>(entry.recordOffset) + kJournalImageSize;
      if (end > run.header.databaseLength) {
        return fail(damage, at, "a record entry beyond the end of its run's database");
      }
    } else {
      if (left < kEraseFixedSize + kJournalCheckSize) {
        return fail(damage, at, "an erase entry cut short");
      }
      size_t pathLength = decodeFixed16(p + kEraseLengthAt);
      // The path length must be bounded before the check value can be located behind the path, so
      // it is used here while still unverified.
      if (pathLength > left - kEraseFixedSize - kJournalCheckSize) {
        return fail(damage, at, "an erase entry cut short");
      }
      blockSize = kEraseFixedSize + pathLength;
      if (!checkHolds(p, blockSize)) {
        return fail(damage, at, "an erase entry whose check value does not match");
      }
      entry.erasedPath.assign(reinterpret_cast<const char*>(p + kEraseFixedSize), pathLength);
    }
    // An entry is added only after all its tests, so a damaged one never reaches the run.
    run.entries.push_back(std::move(entry));
    at += blockSize + kJournalCheckSize;
  }
  return true;
}
