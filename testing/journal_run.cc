/*
 * Tests the journal decoder by a round trip: the bytes are decoded, the runs are encoded again by
 * the position each block was read at, and the two byte strings must match. When the decoder
 * refuses the journal, the form of its damage report is checked instead. The seeds go the other
 * way: runs are built by hand, get their positions from place, and are then encoded.
 */
#include "testing/journal_run.h"

#include <map>

#include "platform/coding.h"
#include "safety/undo_journal.h"

namespace fuzzrun {
namespace {

// Puts the check value behind every block that a walk over the bytes finds,
// and the run's own check value into each end block.
void fixChecks(std::vector<uint8_t>* bytes) {
  uint8_t* data = bytes->data();
  size_t size = bytes->size();
  size_t at = 0;
  uint16_t version = kJournalVersion;
  uint32_t runCheck = kJournalCheckStart;
  while (at < size) {
    size_t block = 0;
    size_t left = size - at;
    bool ofTheRun = true;
    if (data[at] == static_cast<uint8_t>(kJournalMagic[0])) {
      // The longest fixed part is asked for whatever the version, so that the length fields below
      // lie within the bytes; a shorter remainder ends the walk.
      if (left < 46) return;
      version = decodeFixed16(data + at + 8);
      size_t fixed = version == 1 ? 28 : version == 2 ? 30 : 46;
      // A version-1 header has no marker length, as its texts begin at 28. The header of the first
      // seed gives 46 + 21 + 27 + 17 = 111 bytes before its check value.
      block = fixed + (version == 1 ? 0 : decodeFixed16(data + at + 28)) +
              decodeFixed16(data + at + 10) + static_cast<size_t>(decodeFixed32(data + at + 24));
      runCheck = kJournalCheckStart;
    } else if (data[at] == kJournalRecordKind) {
      block = kJournalRecordEntrySize - kJournalCheckSize;
    } else if (data[at] == kJournalUndoMarkKind) {
      block = kJournalUndoMarkSize - kJournalCheckSize;
      ofTheRun = false;
    } else if (data[at] == kJournalEndKind) {
      block = kJournalEndSize - kJournalCheckSize;
      // Has to come before the block's own check value is worked out below, which covers these
      // four bytes too.
      if (left >= kJournalEndSize) encodeFixed32(data + at + 5, runCheck);
      ofTheRun = false;
    } else if (data[at] == kJournalEraseKind && version == 1) {
      if (left < 3) return;
      block = 3 + decodeFixed16(data + at + 1);
    } else if (data[at] == kJournalEraseKind) {
      if (left < 6) return;
      block = 6 + decodeFixed16(data + at + 2) + decodeFixed16(data + at + 4);
    } else {
      return;
    }
    // A block cut short stays as it is and ends the walk. Subtracting from left avoids adding the
    // check size to a huge length.
    if (block > left || left - block < kJournalCheckSize) return;
    encodeFixed32(data + at + block, journalCheckValue(data + at, block));
    // The run's check value takes in each block's own check value, so it is carried on after that
    // one is written. End blocks and undo marks stay out of it.
    if (ofTheRun) runCheck = journalCheckValue(data + at, block + kJournalCheckSize, runCheck);
    at += block + kJournalCheckSize;
  }
}

// Every block of the runs, in the order of its place in the journal.
std::vector<uint8_t> encodeRuns(const std::vector<JournalRun>& runs) {
  // Keyed by position, so that an undo mark standing after later runs comes out in its own place.
  // A gap between positions isn't noticed here; it shows as a difference in the bytes.
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  for (const JournalRun& run : runs) {
    blocks[run.at] = encodeJournalRunHeader(run.header);
    for (const JournalEntry& entry : run.entries) {
      if (entry.kind == kJournalRecordKind) {
        std::vector<uint8_t> block(kJournalRecordEntrySize);
        encodeJournalRecordEntry(block.data(), entry.recordOffset, entry.before, entry.after);
        blocks[entry.at] = block;
      } else {
        blocks[entry.at] = encodeJournalEraseEntry(entry.erase, run.header.version);
      }
    }
    if (run.ended) {
      std::vector<uint8_t> whole;
      for (const auto& block : blocks) {
        // Later runs are not in the map yet and marks are added last, so the blocks from run.at on
        // are this run's header and entries, in order.
        if (block.first >= run.at)
          whole.insert(whole.end(), block.second.begin(), block.second.end());
      }
      std::vector<uint8_t> block(kJournalEndSize);
      encodeJournalEnd(block.data(), static_cast<uint32_t>(run.entries.size()),
                       journalCheckValue(whole.data(), whole.size()));
      blocks[run.endAt] = block;
    }
  }
  for (const JournalRun& run : runs) {
    for (const JournalUndoMark& mark : run.marks) {
      std::vector<uint8_t> block(kJournalUndoMarkSize);
      encodeJournalUndoMark(block.data(), run.at, mark.undoneAt);
      blocks[mark.at] = block;
    }
  }
  std::vector<uint8_t> out;
  for (const auto& block : blocks) out.insert(out.end(), block.second.begin(), block.second.end());
  return out;
}

// Gives each run and entry its place, as decoding the encoded runs would.
void place(std::vector<JournalRun>* runs) {
  // For the first seed the header takes 115 bytes, so the record entry lies at 115, the erase
  // entry at 115 + 137 = 252, the end block at 252 + 44 = 296, and the journal is 309 bytes long.
  uint64_t at = 0;
  for (JournalRun& run : *runs) {
    run.at = at;
    at += encodeJournalRunHeader(run.header).size();
    for (JournalEntry& entry : run.entries) {
      entry.at = at;
      at += entry.kind == kJournalRecordKind
                ? kJournalRecordEntrySize
                : encodeJournalEraseEntry(entry.erase, run.header.version).size();
    }
    if (run.ended) {
      run.endAt = at;
      at += kJournalEndSize;
    }
    for (JournalUndoMark& mark : run.marks) {
      mark.at = at;
      at += kJournalUndoMarkSize;
    }
  }
}

}  // namespace

std::string runJournalInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) fixChecks(&bytes);
  std::vector<JournalRun> runs;
  JournalDamage damage;
  JournalTail tail;
  if (!decodeJournal(bytes.data(), bytes.size(), &runs, &damage, &tail)) {
    if (damage.offset >= bytes.size()) return "damage reported beyond the journal";
    if (damage.reason.empty()) return "damage without a reason";
    return "";
  }
  if (tail.size > 0 && tail.at + tail.size != bytes.size()) return "a tail that is not the end";
  // encodeRuns gives whole blocks only, so the tail has to go before the comparison.
  bytes.resize(static_cast<size_t>(bytes.size() - tail.size));
  if (encodeRuns(runs) != bytes) return "the runs read do not encode to the bytes read";
  return "";
}

std::vector<std::vector<uint8_t>> seedJournals() {
  JournalRunHeader header;
  header.databasePath = "/srv/bbs/files/FILESBBS.DAT";
  header.databaseLength = 4096;
  header.openedAt = 1766534400;
  header.commandLine = {"kade", "*.ZIP", "/D!", "1"};
  uint8_t before[kJournalImageSize] = {1, 0, 'A', '.', 'Z', 'I', 'P'};
  uint8_t after[kJournalImageSize] = {1, 0, 'A', '.', 'Z', 'I', 'P'};
  after[24] = 0x80;
  std::vector<JournalRun> one(1);
  header.markerPath = "/srv/bbs/ACTIVE00.DAT";
  one[0].header = header;
  JournalEntry erase;
  erase.kind = kJournalEraseKind;
  erase.erase.path = "/srv/bbs/files/A.ZIP";
  erase.erase.link = true;
  erase.erase.linkTarget = "../store/A.ZIP";
  JournalEntry record;
  record.kind = kJournalRecordKind;
  record.recordOffset = 128;
  std::copy(before, before + kJournalImageSize, record.before);
  std::copy(after, after + kJournalImageSize, record.after);
  one[0].entries = {record, erase};
  one[0].ended = true;
  one[0].header.device = 2049;
  one[0].header.inode = 131073;
  std::vector<JournalRun> two = one;
  two.push_back(one[0]);
  two[1].header.commandLine = {"kade", "A.ZIP", "/DU", "1"};
  two[1].header.version = 1;
  two[1].ended = false;
  // In version 1 the erase entry stands before its record entry, and the run has no end block.
  two[1].entries = {erase, record};
  two[1].marks.resize(1);
  two[1].marks[0].undoneAt = 1766538000;
  // Until this is done the positions are all 0, and encodeRuns would put the blocks of a journal
  // under one key.
  place(&one);
  place(&two);
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& runs : {one, two}) {
    for (uint8_t mode : {0, 1}) {
      std::vector<uint8_t> seed = {mode};
      std::vector<uint8_t> bytes = encodeRuns(runs);
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}

}  // namespace fuzzrun
