// The undo journal's encoder and decoder; the layout is in the header.
#include "safety/undo_journal.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/coding.h"

namespace {

// Encodes the journal's blocks and reads them back. Each encoder puts fixed fields at the offsets
// below, then the texts whose lengths those fields give, then a check value over everything before
// it. JournalReader::next looks at a block's first byte and hands it to the method for that block;
// these methods share the read position and the state of the current run, so blocks must be read
// in file order. A block that runs past the end becomes the tail, while a block that breaks a rule
// is damage; either one stops the reader. decodeJournal drives the reader over a journal in memory
// and gathers its blocks into runs.
const size_t kHeaderVersionAt = 8;
const size_t kHeaderPathLengthAt = 10;
const size_t kHeaderDatabaseLengthAt = 12;
const size_t kHeaderTimeAt = 16;
const size_t kHeaderCommandLengthAt = 24;
const size_t kHeaderMarkerLengthAt = 28;
const size_t kHeaderDeviceAt = 30;
const size_t kHeaderInodeAt = 38;
// Each version's fixed part begins with the whole of the one before and adds fields at its end: 24
// + 4 = 28, then the 2-byte marker length makes 30, then two 8-byte numbers make 46. The earlier
// offsets must therefore stay put.
const size_t kHeaderFixedSizeV1 = 28;
const size_t kHeaderFixedSizeV2 = 30;
const size_t kHeaderFixedSizeV3 = 46;
const size_t kRecordOffsetAt = 1;
const size_t kRecordBeforeAt = 5;
const size_t kRecordAfterAt = kRecordBeforeAt + kJournalImageSize;
// A version 1 erase entry is the kind byte and a 2-byte path length, 3 bytes in all. Later
// versions put a byte between them, so the path length moves from 1 to 2.
const size_t kEraseV1LengthAt = 1;
const size_t kEraseV1FixedSize = 3;
const size_t kEraseWhatAt = 1;
const size_t kErasePathLengthAt = 2;
const size_t kEraseTargetLengthAt = 4;
const size_t kEraseFixedSize = 6;
const size_t kEndEntriesAt = 1;
const size_t kEndRunCheckAt = 5;
const size_t kMarkRunAt = 1;
const size_t kMarkTimeAt = 9;
// The largest length a 16-bit field can hold; longer paths are cut to it so that the stored length
// and the stored text agree.
const size_t kLongestText = 0xFFFF;
// The reader's window: read from the source in pieces of at least this.
const size_t kWindowSize = 65536;

// Every version but 1 and 2 gets the version 3 size, so readHeader checks the version's range
// before it calls this.
size_t headerFixedSize(uint16_t version) {
  return version == 1 ? kHeaderFixedSizeV1 : version == 2 ? kHeaderFixedSizeV2 : kHeaderFixedSizeV3;
}

// The low half comes first; decode64 relies on that order.
void encode64(uint8_t* p, uint64_t bits) {
  encodeFixed32(p, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  encodeFixed32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t decode64(const uint8_t* p) {
  return decodeFixed32(p) | (static_cast<uint64_t>(decodeFixed32(p + 4)) << 32);
}

// Appends the check value of everything in block so far.
void appendCheck(std::vector<uint8_t>* block) {
  // The size is taken before the block grows, so the check value does not cover its own bytes.
  // data() is asked for again after resize, which may move the block.
  size_t size = block->size();
  uint32_t check = journalCheckValue(block->data(), size);
  block->resize(size + kJournalCheckSize);
  encodeFixed32(block->data() + size, check);
}

// Adds neither a length nor an end mark: the reader finds where the text ends only from the length
// in the fixed part.
void appendText(std::vector<uint8_t>* block, const std::string& text) {
  block->insert(block->end(), text.begin(), text.end());
}

// The caller must have fetched the check value's bytes too, not just the sizeBeforeCheck bytes it
// covers.
bool checkHolds(const uint8_t* block, size_t sizeBeforeCheck) {
  return decodeFixed32(block + sizeBeforeCheck) == journalCheckValue(block, sizeBeforeCheck);
}

// A journal held in memory.
class MemorySource : public JournalSource {
 public:
  // Keeps only the pointer, so the bytes must outlive the source.
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() override { return size_; }
  // Does no range test; fetch never asks for more than lies between the offset and the end.
  bool readAt(uint64_t offset, uint8_t* out, size_t count) override {
    memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

// Passing an earlier result as start carries the sum on: the value of A, then of B started from
// it, equals the value of A and B joined. The reader builds a run's check this way, block by
// block.
uint32_t journalCheckValue(const uint8_t* bytes, size_t size, uint32_t start) {
  uint32_t hash = start;
  for (size_t i = 0; i < size; ++i) hash = fnv1aStep(hash, bytes[i]);
  return hash;
}

std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header) {
  uint16_t version = header.version;
  std::string path = header.databasePath.substr(0, kLongestText);
  // Version 1 has no field for the marker's length, so its text must be empty or the reader would
  // take it for the check value.
  std::string marker = version == 1 ? std::string() : header.markerPath.substr(0, kLongestText);
  std::string command;
  // Each word ends in a zero byte, so "a" and "bc" take 5 bytes and an empty word still takes one
  // and is read back as a word.
  for (const std::string& word : header.commandLine) {
    command += word;
    command += '\0';
  }
  std::vector<uint8_t> block(headerFixedSize(version));
  memcpy(block.data(), kJournalMagic, kJournalMagicSize);
  encodeFixed16(block.data() + kHeaderVersionAt, version);
  encodeFixed16(block.data() + kHeaderPathLengthAt, static_cast<uint16_t>(path.size()));
  encodeFixed32(block.data() + kHeaderDatabaseLengthAt, header.databaseLength);
  encode64(block.data() + kHeaderTimeAt, static_cast<uint64_t>(header.openedAt));
  encodeFixed32(block.data() + kHeaderCommandLengthAt, static_cast<uint32_t>(command.size()));
  if (version != 1) {
    encodeFixed16(block.data() + kHeaderMarkerLengthAt, static_cast<uint16_t>(marker.size()));
  }
  if (version >= 3) {
    encode64(block.data() + kHeaderDeviceAt, header.device);
    encode64(block.data() + kHeaderInodeAt, header.inode);
  }
  // The texts go in the order path, command line, marker; readHeader finds each by adding up the
  // lengths before it.
  appendText(&block, path);
  appendText(&block, command);
  appendText(&block, marker);
  appendCheck(&block);
  return block;
}

// The caller provides kJournalRecordEntrySize bytes at out and full images of kJournalImageSize
// bytes at before and after.
void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after) {
  out[0] = kJournalRecordKind;
  encodeFixed32(out + kRecordOffsetAt, recordOffset);
  memcpy(out + kRecordBeforeAt, before, kJournalImageSize);
  memcpy(out + kRecordAfterAt, after, kJournalImageSize);
  size_t checkAt = kJournalRecordEntrySize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

// A version 1 entry has no place for the link flag or the link's target, so both are dropped and
// the entry reads back as a plain file. The version must be that of the run's header, since the
// reader picks the layout from there.
std::vector<uint8_t> encodeJournalEraseEntry(const JournalErase& erase, uint16_t version) {
  std::string path = erase.path.substr(0, kLongestText);
  std::vector<uint8_t> block;
  if (version == 1) {
    block.resize(kEraseV1FixedSize);
    encodeFixed16(block.data() + kEraseV1LengthAt, static_cast<uint16_t>(path.size()));
    block[0] = kJournalEraseKind;
    appendText(&block, path);
    appendCheck(&block);
    return block;
  }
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

// entries counts the run's record and erase entries. runCheck is the sum over the header and those
// entries, each with its own check value, in file order; undo marks are in neither.
void encodeJournalEnd(uint8_t* out, uint32_t entries, uint32_t runCheck) {
  out[0] = kJournalEndKind;
  encodeFixed32(out + kEndEntriesAt, entries);
  encodeFixed32(out + kEndRunCheckAt, runCheck);
  size_t checkAt = kJournalEndSize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

// runAt is the journal offset where the undone run's header begins, which readMark looks up among
// the headers it has passed.
void encodeJournalUndoMark(uint8_t* out, uint64_t runAt, int64_t undoneAt) {
  out[0] = kJournalUndoMarkKind;
  encode64(out + kMarkRunAt, runAt);
  encode64(out + kMarkTimeAt, static_cast<uint64_t>(undoneAt));
  size_t checkAt = kJournalUndoMarkSize - kJournalCheckSize;
  encodeFixed32(out + checkAt, journalCheckValue(out, checkAt));
}

// ---- The reader.

JournalReader::JournalReader(JournalSource* source) : source_(source), size_(source->size()) {}

// Starts in the middle of a run as if its header had just been read. The entries before `at` were
// not seen, so neither count nor sum is known and the end block's totals are not compared. The
// zeros in runStarts_ only make the indexes right: for run 2 there are three, so entries get 3 - 1
// = 2 and a following header gets 3.
void JournalReader::resumeInRun(uint64_t at, size_t run, uint16_t version,
                                uint32_t databaseLength) {
  at_ = at;
  stopped_ = false;
  inRun_ = true;
  version_ = version;
  databaseLength_ = databaseLength;
  ended_ = false;
  checkEnd_ = false;
  runStarts_.assign(run + 1, 0);
}

// Points *bytes at count bytes at `at`, which lie within the journal.
bool JournalReader::fetch(uint64_t at, size_t count, const uint8_t** bytes) {
  // A refill overwrites or moves the window, so a pointer from an earlier call is no longer good
  // after the next one.
  if (at < windowAt_ || at + count > windowAt_ + window_.size()) {
    // Reads ahead, but not past the end: a request for 1 byte with 100 left reads 100, and with
    // more than 65536 left reads 65536. The caller must have made sure that count bytes are left.
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, kWindowSize), size_ - at));
    window_.resize(want);
    windowAt_ = at;
    if (!source_->readAt(at, window_.data(), want)) {
      // An emptied window keeps half-read bytes from being served to a later call.
      window_.clear();
      readFailed_ = true;
      stopped_ = true;
      return false;
    }
  }
  *bytes = window_.data() + (at - windowAt_);
  return true;
}

// Returns false so that a caller can report the damage and leave in one statement.
bool JournalReader::fail(uint64_t at, const std::string& reason) {
  damage_.offset = at;
  damage_.reason = reason;
  stopped_ = true;
  return false;
}

// The block at `at` goes on past the end of the journal: the tail.
bool JournalReader::torn(uint64_t at) {
  const uint8_t* first = nullptr;
  tail_.at = at;
  tail_.size = size_ - at;
  if (fetch(at, 1, &first)) tail_.kind = *first;
  stopped_ = true;
  return false;
}

bool JournalReader::readHeader(JournalItem* item) {
  uint64_t at = at_;
  uint64_t left = size_ - at;
  const uint8_t* p = nullptr;
  // Takes up to 10 bytes, enough for the magic and the version, since the layout of the rest
  // depends on the version.
  size_t have = static_cast<size_t>(std::min<uint64_t>(left, kHeaderVersionAt + 2));
  if (!fetch(at, have, &p)) return false;
  // Compares only the bytes there are: a journal that ends 3 bytes into a matching magic has a
  // tail, while a byte that differs is damage.
  if (memcmp(p, kJournalMagic, std::min<size_t>(have, kJournalMagicSize)) != 0) {
    return fail(at, "no run header where one begins");
  }
  if (have < kHeaderVersionAt + 2) return torn(at);
  uint16_t version = decodeFixed16(p + kHeaderVersionAt);
  if (version < kJournalFirstVersion || version > kJournalVersion) {
    return fail(at, "a run header of format version " + std::to_string(version) +
                        " (this program reads versions " + std::to_string(kJournalFirstVersion) +
                        " to " + std::to_string(kJournalVersion) + ")");
  }
  size_t fixedSize = headerFixedSize(version);
  if (left < fixedSize + kJournalCheckSize) return torn(at);
  if (!fetch(at, fixedSize, &p)) return false;
  // The lengths are widened to 64 bits so that a command length near the 32-bit limit cannot wrap
  // the sum.
  uint64_t pathLength = decodeFixed16(p + kHeaderPathLengthAt);
  uint64_t commandLength = decodeFixed32(p + kHeaderCommandLengthAt);
  uint64_t markerLength = version == 1 ? 0 : decodeFixed16(p + kHeaderMarkerLengthAt);
  uint64_t blockSize = fixedSize + pathLength + commandLength + markerLength;
  if (left < blockSize + kJournalCheckSize) return torn(at);
  if (!fetch(at, static_cast<size_t>(blockSize + kJournalCheckSize), &p)) return false;
  if (!checkHolds(p, static_cast<size_t>(blockSize))) {
    return fail(at, "a run header whose check value does not match");
  }
  const char* text = reinterpret_cast<const char*>(p + fixedSize);
  const char* words = text + pathLength;
  // The loop below stores a word only when it meets its zero byte, so text after the last one
  // would be lost.
  if (commandLength > 0 && words[commandLength - 1] != '\0') {
    return fail(at, "a run header whose command line is not ended");
  }
  JournalRunHeader& header = item->header;
  // The caller reuses the item, so without this the last header's words, device and inode would
  // show through in an older-version header.
  header = JournalRunHeader();
  header.version = version;
  header.databasePath.assign(text, static_cast<size_t>(pathLength));
  header.databaseLength = decodeFixed32(p + kHeaderDatabaseLengthAt);
  header.openedAt = static_cast<int64_t>(decode64(p + kHeaderTimeAt));
  if (version >= 3) {
    header.device = decode64(p + kHeaderDeviceAt);
    header.inode = decode64(p + kHeaderInodeAt);
  }
  size_t begin = 0;
  for (size_t i = 0; i < commandLength; ++i) {
    if (words[i] != '\0') continue;
    header.commandLine.emplace_back(words + begin, i - begin);
    begin = i + 1;
  }
  header.markerPath.assign(words + commandLength, static_cast<size_t>(markerLength));
  item->kind = JournalItem::kRun;
  // The index is the count before this run is added. Offsets are added in rising order, which
  // readMark's binary search needs.
  item->run = runStarts_.size();
  runStarts_.push_back(at);
  inRun_ = true;
  version_ = version;
  databaseLength_ = header.databaseLength;
  entries_ = 0;
  ended_ = false;
  checkEnd_ = true;
  size_t size = static_cast<size_t>(blockSize + kJournalCheckSize);
  // The run's sum starts with the whole header block, its own check value included, and readEntry
  // carries it on.
  runCheck_ = journalCheckValue(p, size);
  at_ += size;
  return true;
}

bool JournalReader::readEntry(uint8_t kind, JournalItem* item) {
  uint64_t at = at_;
  uint64_t left = size_ - at;
  if (!inRun_) return fail(at, "an entry before any run header");
  if (ended_) return fail(at, "an entry after the end block of its run");
  const uint8_t* p = nullptr;
  JournalEntry& entry = item->entry;
  entry.at = at;
  entry.kind = kind;
  size_t size;
  if (kind == kJournalRecordKind) {
    size = kJournalRecordEntrySize;
    if (left < size) return torn(at);
    if (!fetch(at, size, &p)) return false;
    if (!checkHolds(p, size - kJournalCheckSize)) {
      return fail(at, "a record entry whose check value does not match");
    }
    entry.recordOffset = decodeFixed32(p + kRecordOffsetAt);
    memcpy(entry.before, p + kRecordBeforeAt, kJournalImageSize);
    memcpy(entry.after, p + kRecordAfterAt, kJournalImageSize);
    // Added in 64 bits, so an offset near the 32-bit limit cannot wrap to a small number and pass.
    // A record that ends exactly at the database's end is accepted.
    uint64_t end = static_cast<uint64_t>(entry.recordOffset) + kJournalImageSize;
    if (end > databaseLength_)
      return fail(at, "a record entry beyond the end of its run's database");
    entry.erase = JournalErase();
  } else {
    // Entries carry no version of their own; the layout follows the last run header, or what
    // resumeInRun was given.
    size_t fixedSize = version_ == 1 ? kEraseV1FixedSize : kEraseFixedSize;
    if (left < fixedSize + kJournalCheckSize) return torn(at);
    if (!fetch(at, fixedSize, &p)) return false;
    size_t pathLength = decodeFixed16(p + (version_ == 1 ? kEraseV1LengthAt : kErasePathLengthAt));
    size_t targetLength = version_ == 1 ? 0 : decodeFixed16(p + kEraseTargetLengthAt);
    size_t blockSize = fixedSize + pathLength + targetLength;
    size = blockSize + kJournalCheckSize;
    if (left < size) return torn(at);
    if (!fetch(at, size, &p)) return false;
    if (!checkHolds(p, blockSize))
      return fail(at, "an erase entry whose check value does not match");
    entry.erase.link = false;
    if (version_ != 1) {
      uint8_t what = p[kEraseWhatAt];
      if (what != kJournalErasedFile && what != kJournalErasedLink) {
        return fail(at, "an erase entry of an unknown kind (" + std::to_string(what) + ")");
      }
      entry.erase.link = what == kJournalErasedLink;
    }
    const char* text = reinterpret_cast<const char*>(p + fixedSize);
    entry.erase.path.assign(text, pathLength);
    entry.erase.linkTarget.assign(text + pathLength, targetLength);
    // Only a record entry fills the offset and images. Here the offset is cleared, but before and
    // after keep what the item held, so look at the kind before using them.
    entry.recordOffset = 0;
  }
  item->kind = JournalItem::kEntry;
  item->run = runStarts_.size() - 1;
  ++entries_;
  // Sums the block with its check value, in the order read; an end block must have been made over
  // the same bytes.
  runCheck_ = journalCheckValue(p, size, runCheck_);
  at_ += size;
  return true;
}

bool JournalReader::readEnd(JournalItem* item) {
  uint64_t at = at_;
  if (!inRun_) return fail(at, "an entry before any run header");
  if (size_ - at < kJournalEndSize) return torn(at);
  const uint8_t* p = nullptr;
  if (!fetch(at, kJournalEndSize, &p)) return false;
  if (!checkHolds(p, kJournalEndSize - kJournalCheckSize)) {
    return fail(at, "an end block whose check value does not match");
  }
  // Tested after the check value, so a block with changed bytes is reported as that and not as one
  // of the wrong version.
  if (version_ < 3) {
    return fail(at, "an end block in a run of format version " + std::to_string(version_));
  }
  if (ended_) return fail(at, "a second end block for one run");
  uint32_t entries = decodeFixed32(p + kEndEntriesAt);
  // The count and the sum together show that no whole entry was lost, added or moved, which the
  // entries' own check values cannot show.
  if (checkEnd_ && (entries != entries_ || decodeFixed32(p + kEndRunCheckAt) != runCheck_)) {
    return fail(at, "an end block that does not match its run");
  }
  item->kind = JournalItem::kEnd;
  item->run = runStarts_.size() - 1;
  item->endEntries = entries;
  // From here readEntry refuses entries until the next header, but undo marks may still follow.
  ended_ = true;
  at_ += kJournalEndSize;
  return true;
}

// Leaves entries_ and runCheck_ alone, so a mark inside a run does not upset its end block, and
// does not test ended_, so one may also follow that block.
bool JournalReader::readMark(JournalItem* item) {
  uint64_t at = at_;
  if (!inRun_) return fail(at, "an entry before any run header");
  if (size_ - at < kJournalUndoMarkSize) return torn(at);
  const uint8_t* p = nullptr;
  if (!fetch(at, kJournalUndoMarkSize, &p)) return false;
  if (!checkHolds(p, kJournalUndoMarkSize - kJournalCheckSize)) {
    return fail(at, "an undo mark whose check value does not match");
  }
  item->kind = JournalItem::kMark;
  item->mark.at = at;
  item->mark.undoneAt = static_cast<int64_t>(decode64(p + kMarkTimeAt));
  // A second walk within a run passes over marks unchecked.
  if (checkEnd_) {
    // lower_bound gives the first start not below the named offset, so it must also be equal. With
    // runs at 0 and 500, a mark naming 300 lands on 500 and is refused.
    auto named = std::lower_bound(runStarts_.begin(), runStarts_.end(), decode64(p + kMarkRunAt));
    if (named == runStarts_.end() || *named != decode64(p + kMarkRunAt)) {
      return fail(at, "an undo mark that names no run before it");
    }
    // This is the run the mark names, which may be earlier than the one it stands in.
    item->run = static_cast<size_t>(named - runStarts_.begin());
  }
  at_ += kJournalUndoMarkSize;
  return true;
}

// False means the end, a tail, damage or a failed read; the caller must ask the reader which.
// After a stop, further calls keep returning false.
bool JournalReader::next(JournalItem* item) {
  if (stopped_ || at_ >= size_) return false;
  item->at = at_;
  const uint8_t* p = nullptr;
  if (!fetch(at_, 1, &p)) return false;
  uint8_t kind = *p;
  // Headers have no kind byte, so the magic's first byte serves as one and must differ from every
  // kind value.
  if (kind == static_cast<uint8_t>(kJournalMagic[0])) return readHeader(item);
  if (kind == kJournalRecordKind || kind == kJournalEraseKind) return readEntry(kind, item);
  if (kind == kJournalEndKind) return readEnd(item);
  if (kind == kJournalUndoMarkKind) return readMark(item);
  return fail(at_, "an unknown block (first byte " + std::to_string(kind) + ")");
}

// On damage, runs keeps what was decoded before it and tail is not written; on success damage is
// not written. tail may be null, damage may not.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage, JournalTail* tail) {
  runs->clear();
  MemorySource source(data, size);
  JournalReader reader(&source);
  JournalItem item;
  while (reader.next(&item)) {
    switch (item.kind) {
      case JournalItem::kRun:
        runs->emplace_back();
        runs->back().at = item.at;
        runs->back().header = item.header;
        break;
      case JournalItem::kEntry:
        // back() has a run here because the reader refuses an entry before the first header.
        runs->back().entries.push_back(item.entry);
        break;
      case JournalItem::kEnd:
        runs->back().ended = true;
        runs->back().endAt = item.at;
        break;
      case JournalItem::kMark:
        (*runs)[item.run].marks.push_back(item.mark);
        break;
    }
  }
  if (reader.damaged()) {
    *damage = reader.damage();
    return false;
  }
  // Earlier versions have no end block, so its absence says nothing about them.
  for (JournalRun& run : *runs) run.cutShort = run.header.version >= 3 && !run.ended;
  const JournalTail& torn = reader.tail();
  bool inLastRun = torn.kind == kJournalRecordKind || torn.kind == kJournalEraseKind ||
                   torn.kind == kJournalEndKind;
  // A torn entry or end block belongs to the last run, so that run is cut short in any version. A
  // torn header or undo mark does not make it so.
  if (torn.size > 0 && inLastRun && !runs->empty()) runs->back().cutShort = true;
  if (tail != nullptr) *tail = torn;
  return true;
}
