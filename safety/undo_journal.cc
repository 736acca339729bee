// The undo journal's encoder and decoder; the layout is in the header.
#include "safety/undo_journal.h"

#include <string.h>

#include <string>
#include <vector>

#include "platform/coding.h"

namespace {

// These offsets count from a block's first byte and serve both encoder and decoder, so changing
// one makes journals already on disk unreadable.
const size_t kHeaderVersionAt = 8;
const size_t kHeaderPathLengthAt = 10;
const size_t kHeaderDatabaseLengthAt = 12;
const size_t kHeaderTimeAt = 16;
const size_t kHeaderCommandLengthAt = 24;
const size_t kHeaderMarkerLengthAt = 28;
// The fields below byte 28 sit at the same place in both versions, so the decoder can read the
// version before it knows which fixed size applies.
const size_t kHeaderFixedSizeV1 = 28;
const size_t kHeaderFixedSizeV2 = 30;
const size_t kRecordOffsetAt = 1;
const size_t kRecordBeforeAt = 5;
// 5 + 64 = 69; the second image then ends at 133, where the check value begins.
const size_t kRecordAfterAt = kRecordBeforeAt + kJournalImageSize;
const size_t kEraseV1LengthAt = 1;
const size_t kEraseV1FixedSize = 3;
const size_t kEraseWhatAt = 1;
const size_t kErasePathLengthAt = 2;
const size_t kEraseTargetLengthAt = 4;
const size_t kEraseFixedSize = 6;
const size_t kMarkRunAt = 1;
const size_t kMarkTimeAt = 9;
// The largest value a 16-bit length field holds. Texts are cut to it before their size is stored,
// so the stored length and the bytes that follow agree.
const size_t kLongestText = 0xFFFF;

// Writes the low half first: 0x100000002 puts 2 at p and 1 at p + 4.
void encode64(uint8_t* p, uint64_t bits) {
  encodeFixed32(p, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  encodeFixed32(p + 4, static_cast<uint32_t>(bits >> 32));
}

uint64_t decode64(const uint8_t* p) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return decodeFixed32(p) | (static_cast<uint64_t>(decodeFixed32(p + 4)) << 32);
}

// Appends the check value of everything in block so far.
void appendCheck(std::vector<uint8_t>* block) {
  size_t size = block->size();
  uint32_t check = journalCheckValue(block->data(), size);
  // The check covers only the bytes before it, so it is computed before the block grows. The
  // resize may move the storage, hence the fresh data() below.
  block->resize(size + kJournalCheckSize);
  encodeFixed32(block->data() + size, check);
}

void appendText(std::vector<uint8_t>* block, const std::string& text) {
  block->insert(block->end(), text.begin(), text.end());
}

// Reads four bytes past sizeBeforeCheck, so the caller must first have shown that they lie inside
// the journal.
bool checkHolds(const uint8_t* block, size_t sizeBeforeCheck) {
  return decodeFixed32(block + sizeBeforeCheck) == journalCheckValue(block, sizeBeforeCheck);
}

// The false result lets a bool function fail in one statement. The decoders that return a size
// call this and then return 0, which no real block can have.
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
  // 28 + 4 = 32 bytes is the least either version needs, and enough to read the magic and the
  // version.
  if (left < kHeaderFixedSizeV1 + kJournalCheckSize) {
    fail(damage, at, "a run header cut short");
    return 0;
  }
  if (memcmp(p, kJournalMagic, kJournalMagicSize) != 0) {
    fail(damage, at, "no run header where one begins");
    return 0;
  }
  uint16_t version = decodeFixed16(p + kHeaderVersionAt);
  if (version < kJournalFirstVersion || version > kJournalVersion) {
    fail(damage, at,
         "a run header of format version " + std::to_string(version) +
             " (this program reads versions " + std::to_string(kJournalFirstVersion) + " to " +
             std::to_string(kJournalVersion) + ")");
    return 0;
  }
  size_t fixedSize = version == 1 ? kHeaderFixedSizeV1 : kHeaderFixedSizeV2;
  // Version 2 needs 34 bytes. With 32 or 33 left, the subtraction that gives body would wrap round
  // to a huge size.
  if (left < fixedSize + kJournalCheckSize) {
    fail(damage, at, "a run header cut short");
    return 0;
  }
  size_t pathLength = decodeFixed16(p + kHeaderPathLengthAt);
  size_t commandLength = decodeFixed32(p + kHeaderCommandLengthAt);
  size_t markerLength = version == 1 ? 0 : decodeFixed16(p + kHeaderMarkerLengthAt);
  size_t body = left - fixedSize - kJournalCheckSize;
  // Each length is compared with what the earlier ones leave, so no sum can overflow and no
  // subtraction goes below zero. With body 10, a path of 6 and a command line of 5 fail, as 5 > 4.
  if (pathLength > body || commandLength > body - pathLength ||
      markerLength > body - pathLength - commandLength) {
    fail(damage, at, "a run header cut short");
    return 0;
  }
  size_t blockSize = fixedSize + pathLength + commandLength + markerLength;
  // The lengths that locate the check value are themselves unproven until this test, which is why
  // the bounds tests come first.
  if (!checkHolds(p, blockSize)) {
    fail(damage, at, "a run header whose check value does not match");
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(p + fixedSize);
  run->at = at;
  run->header.version = version;
  run->header.databasePath.assign(text, pathLength);
  run->header.databaseLength = decodeFixed32(p + kHeaderDatabaseLengthAt);
  run->header.openedAt = static_cast<int64_t>(decode64(p + kHeaderTimeAt));
  const char* words = text + pathLength;
  // The loop below stores a word only when it meets a NUL, so an unended last argument would be
  // lost silently. A length of 0 is valid and gives no arguments.
  if (commandLength > 0 && words[commandLength - 1] != '\0') {
    fail(damage, at, "a run header whose command line is not ended");
    return 0;
  }
  size_t begin = 0;
  // An empty argument survives: the five bytes a, NUL, NUL, b, NUL give "a", "" and "b".
  for (size_t i = 0; i < commandLength; ++i) {
    if (words[i] != '\0') continue;
    run->header.commandLine.emplace_back(words + begin, i - begin);
    begin = i + 1;
  }
  run->header.markerPath.assign(words + commandLength, markerLength);
  return blockSize + kJournalCheckSize;
}

// The erase entry at p (left bytes) of a run of version. Gives its size, or
// 0 with damage set.
size_t decodeErase(const uint8_t* p, size_t left, size_t at, uint16_t version, JournalErase* erase,
                   JournalDamage* damage) {
  size_t fixedSize = version == 1 ? kEraseV1FixedSize : kEraseFixedSize;
  if (left < fixedSize + kJournalCheckSize) {
    fail(damage, at, "an erase entry cut short");
    return 0;
  }
  // Byte 1 starts the path length in version 1 but holds the kind of erase in version 2, so the
  // run's version must be known here.
  size_t pathLength = decodeFixed16(p + (version == 1 ? kEraseV1LengthAt : kErasePathLengthAt));
  size_t targetLength = version == 1 ? 0 : decodeFixed16(p + kEraseTargetLengthAt);
  size_t body = left - fixedSize - kJournalCheckSize;
  if (pathLength > body || targetLength > body - pathLength) {
    fail(damage, at, "an erase entry cut short");
    return 0;
  }
  size_t blockSize = fixedSize + pathLength + targetLength;
  if (!checkHolds(p, blockSize)) {
    fail(damage, at, "an erase entry whose check value does not match");
    return 0;
  }
  // A version-1 entry has no kind byte, so link keeps its default of false. In version 2 the kind
  // is judged after the check value, so an unknown kind is reported only for an intact block.
  if (version != 1) {
    uint8_t what = p[kEraseWhatAt];
    if (what != kJournalErasedFile && what != kJournalErasedLink) {
      fail(damage, at, "an erase entry of an unknown kind (" + std::to_string(what) + ")");
      return 0;
    }
    erase->link = what == kJournalErasedLink;
  }
  const char* text = reinterpret_cast<const char*>(p + fixedSize);
  erase->path.assign(text, pathLength);
  erase->linkTarget.assign(text + pathLength, targetLength);
  return blockSize + kJournalCheckSize;
}

// The undo mark at p (left bytes): marks the run it names. Gives its size, or
// 0 with damage set.
size_t decodeUndoMark(const uint8_t* p, size_t left, size_t at, std::vector<JournalRun>* runs,
                      JournalDamage* damage) {
  if (left < kJournalUndoMarkSize) {
    fail(damage, at, "an undo mark cut short");
    return 0;
  }
  if (!checkHolds(p, kJournalUndoMarkSize - kJournalCheckSize)) {
    fail(damage, at, "an undo mark whose check value does not match");
    return 0;
  }
  uint64_t runAt = decode64(p + kMarkRunAt);
  // Searches all runs decoded so far, not just the last: with runs at 0 and 500, a mark after the
  // second may name 0. A run can collect several marks.
  for (JournalRun& run : *runs) {
    if (run.at != runAt) continue;
    JournalUndoMark mark;
    mark.at = at;
    mark.undoneAt = static_cast<int64_t>(decode64(p + kMarkTimeAt));
    run.marks.push_back(mark);
    return kJournalUndoMarkSize;
  }
  fail(damage, at, "an undo mark that names no run before it");
  return 0;
}

}  // namespace

uint32_t journalCheckValue(const uint8_t* bytes, size_t size) {
  uint32_t hash = kFnv1aStart;
  for (size_t i = 0; i < size; ++i) hash = fnv1aStep(hash, bytes[i]);
  return hash;
}

std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header) {
  // Any version other than 1 is written in the version-2 layout, with kJournalVersion in its
  // version field.
  bool first = header.version == 1;
  std::string path = header.databasePath.substr(0, kLongestText);
  std::string marker = first ? std::string() : header.markerPath.substr(0, kLongestText);
  std::string command;
  for (const std::string& word : header.commandLine) {
    command += word;
    command += '\0';
  }
  // The texts must follow in the order path, command line, marker, since the decoder finds each by
  // adding up the lengths before it. With 10, 8 and 5 bytes, the check value lands at 30 + 23 = 53
  // and the block is 57 bytes.
  std::vector<uint8_t> block(first ? kHeaderFixedSizeV1 : kHeaderFixedSizeV2);
  memcpy(block.data(), kJournalMagic, kJournalMagicSize);
  encodeFixed16(block.data() + kHeaderVersionAt, first ? 1 : kJournalVersion);
  encodeFixed16(block.data() + kHeaderPathLengthAt, static_cast<uint16_t>(path.size()));
  encodeFixed32(block.data() + kHeaderDatabaseLengthAt, header.databaseLength);
  encode64(block.data() + kHeaderTimeAt, static_cast<uint64_t>(header.openedAt));
  encodeFixed32(block.data() + kHeaderCommandLengthAt, static_cast<uint32_t>(command.size()));
  if (!first) {
    encodeFixed16(block.data() + kHeaderMarkerLengthAt, static_cast<uint16_t>(marker.size()));
  }
  appendText(&block, path);
  appendText(&block, command);
  appendText(&block, marker);
  appendCheck(&block);
  return block;
}

void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after) {
  out[0] = kJournalRecordKind;
  encodeFixed32(out + kRecordOffsetAt, recordOffset);
  memcpy(out + kRecordBeforeAt, before, kJournalImageSize);
  memcpy(out + kRecordAfterAt, after, kJournalImageSize);
  // 137 - 4 = 133, just past the second image, so the check covers the kind, the offset and both
  // images.
  size_t checkAt = kJournalRecordEntrySize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

std::vector<uint8_t> encodeJournalEraseEntry(const JournalErase& erase, uint16_t version) {
  std::string path = erase.path.substr(0, kLongestText);
  std::vector<uint8_t> block;
  // This layout has no room for link or linkTarget, so both are dropped.
  if (version == 1) {
    block.resize(kEraseV1FixedSize);
    encodeFixed16(block.data() + kEraseV1LengthAt, static_cast<uint16_t>(path.size()));
    block[0] = kJournalEraseKind;
    appendText(&block, path);
    appendCheck(&block);
    return block;
  }
  // A file's entry gets a target length of 0 even if linkTarget is filled in.
  std::string target = erase.link ? erase.linkTarget.substr(0, kLongestText) : std::string();
  block.resize(kEraseFixedSize);
  block[0] = kJournalEraseKind;
  block[kEraseWhatAt] = erase.link ? kJournalErasedLink : kJournalErasedFile;
  encodeFixed16(block.data() + kErasePathLengthAt, static_cast<uint16_t>(path.size()));
  encodeFixed16(block.data() + kEraseTargetLengthAt, static_cast<uint16_t>(target.size()));
  appendText(&block, path);
  appendText(&block, target);
  appendCheck(&block);
  return block;
}

void encodeJournalUndoMark(uint8_t* out, uint64_t runAt, int64_t undoneAt) {
  out[0] = kJournalUndoMarkKind;
  encode64(out + kMarkRunAt, runAt);
  encode64(out + kMarkTimeAt, static_cast<uint64_t>(undoneAt));
  size_t checkAt = kJournalUndoMarkSize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

// Each pass reads one block and moves at past it. On damage it stops at once, and runs still holds
// whatever was decoded before that point.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage) {
  runs->clear();
  size_t at = 0;
  while (at < size) {
    uint8_t kind = data[at];
    const uint8_t* p = data + at;
    size_t left = size - at;
    // The first byte only selects the decoder; decodeHeader compares the whole magic.
    if (kind == static_cast<uint8_t>(kJournalMagic[0])) {
      JournalRun run;
      size_t used = decodeHeader(data, size, at, &run, damage);
      if (used == 0) return false;
      runs->push_back(std::move(run));
      at += used;
      continue;
    }
    if (kind != kJournalRecordKind && kind != kJournalEraseKind && kind != kJournalUndoMarkKind) {
      return fail(damage, at, "an unknown block (first byte " + std::to_string(kind) + ")");
    }
    if (runs->empty()) return fail(damage, at, "an entry before any run header");
    // A mark belongs to the run it names, which need not be the latest, so it is handled before
    // the code that adds entries to the last run.
    if (kind == kJournalUndoMarkKind) {
      size_t used = decodeUndoMark(p, left, at, runs, damage);
      if (used == 0) return false;
      at += used;
      continue;
    }
    // The reference is taken anew on each pass, because adding a run to the vector may move the
    // others.
    JournalRun& run = runs->back();
    JournalEntry entry;
    entry.at = at;
    entry.kind = kind;
    size_t used;
    if (kind == kJournalRecordKind) {
      if (left < kJournalRecordEntrySize) return fail(damage, at, "a record entry cut short");
      if (!checkHolds(p, kJournalRecordEntrySize - kJournalCheckSize)) {
        return fail(damage, at, "a record entry whose check value does not match");
      }
      entry.recordOffset = decodeFixed32(p + kRecordOffsetAt);
      memcpy(entry.before, p + kRecordBeforeAt, kJournalImageSize);
      memcpy(entry.after, p + kRecordAfterAt, kJournalImageSize);
      // Widened to 64 bits so that an offset near the 32-bit limit cannot wrap to a small end. For
      // a database of 640 bytes, offset 576 ends at 640 and passes, while 577 fails.
      uint64_t end = static_cast<uint64_t>(entry.recordOffset) + kJournalImageSize;
      if (end > run.header.databaseLength) {
        return fail(damage, at, "a record entry beyond the end of its run's database");
      }
      used = kJournalRecordEntrySize;
    } else {
      // Erase entries carry no version of their own, so the layout comes from the header of the
      // run they follow.
      used = decodeErase(p, left, at, run.header.version, &entry.erase, damage);
      if (used == 0) return false;
    }
    run.entries.push_back(std::move(entry));
    at += used;
  }
  return true;
}
