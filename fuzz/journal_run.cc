/*
 * Feeds arbitrary bytes to the undo journal's decoder and judges its answer. An input is one mode
 * byte followed by a journal; the mode can have the check values recomputed first, so that a
 * mutated journal still carries matching ones. A journal that decodes must encode back to the same
 * bytes, and a refused one must name a place inside it and a reason. The seeds are built with the
 * same encoder and the same input layout.
 */
#include "fuzz/journal_run.h"

#include "platform/coding.h"
#include "platform/host/undo_journal.h"

namespace fuzzrun {
namespace {

const size_t kEraseFixedSize = 3;

// Puts the check value behind every block that a walk over the bytes finds.
void fixChecks(std::vector<uint8_t>* bytes) {
  uint8_t* data = bytes->data();
  size_t size = bytes->size();
  size_t at = 0;
  while (at < size) {
    size_t block = 0;
    if (data[at] == static_cast<uint8_t>(kJournalMagic[0])) {
      // The fixed part must be there whole before its length fields at 10 and 24 are read.
      if (size - at < kJournalHeaderFixedSize) return;
      block = kJournalHeaderFixedSize + decodeFixed16(data + at + 10) +
              static_cast<size_t>(decodeFixed32(data + at + 24));
    } else if (data[at] == kJournalRecordKind) {
      // The entry size includes the check value, which is taken off here and added again when the
      // walk steps on.
      block = kJournalRecordEntrySize - kJournalCheckSize;
    } else if (data[at] == kJournalEraseKind) {
      if (size - at < kEraseFixedSize) return;
      // A 20-byte path gives a block of 3 + 20 = 23 bytes, so its check value starts 23 bytes
      // after the kind byte.
      block = kEraseFixedSize + decodeFixed16(data + at + 1);
    } else {
      return;
    }
    // The order of the tests matters: size - at - block is unsigned and would wrap if block were
    // larger than what is left.
    if (block > size - at || size - at - block < kJournalCheckSize) return;
    encodeFixed32(data + at + block, journalCheckValue(data + at, block));
    at += block + kJournalCheckSize;
  }
}

// An entry of any kind but a record is encoded as an erase entry.
std::vector<uint8_t> encodeRuns(const std::vector<JournalRun>& runs) {
  std::vector<uint8_t> out;
  for (const JournalRun& run : runs) {
    std::vector<uint8_t> header = encodeJournalRunHeader(run.header);
    out.insert(out.end(), header.begin(), header.end());
    for (const JournalEntry& entry : run.entries) {
      if (entry.kind == kJournalRecordKind) {
        uint8_t block[kJournalRecordEntrySize];
        encodeJournalRecordEntry(block, entry.recordOffset, entry.before, entry.after);
        out.insert(out.end(), block, block + kJournalRecordEntrySize);
      } else {
        std::vector<uint8_t> erase = encodeJournalEraseEntry(entry.erasedPath);
        out.insert(out.end(), erase.begin(), erase.end());
      }
    }
  }
  return out;
}

}  // namespace

std::string runJournalInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) fixChecks(&bytes);
  std::vector<JournalRun> runs;
  JournalDamage damage;
  if (!decodeJournal(bytes.data(), bytes.size(), &runs, &damage)) {
    // With size 1 the journal is empty, and any refusal ends here, since no offset lies below 0.
    if (damage.offset >= bytes.size()) return "damage reported beyond the journal";
    if (damage.reason.empty()) return "damage without a reason";
    return "";
  }
  // fixChecks may have changed bytes, so the comparison is with what the decoder was given, not
  // with data.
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
  // Byte 24 is the only one in which the two images differ.
  after[24] = 0x80;
  std::vector<JournalRun> one(1);
  one[0].header = header;
  JournalEntry erase;
  erase.kind = kJournalEraseKind;
  erase.erasedPath = "/srv/bbs/files/A.ZIP";
  JournalEntry record;
  record.kind = kJournalRecordKind;
  record.recordOffset = 128;
  std::copy(before, before + kJournalImageSize, record.before);
  std::copy(after, after + kJournalImageSize, record.after);
  one[0].entries = {erase, record};
  std::vector<JournalRun> two = one;
  two.push_back(one[0]);
  two[1].header.commandLine = {"kade", "A.ZIP", "/DU", "1"};
  two[1].entries = {record};
  std::vector<std::vector<uint8_t>> seeds;
  // Gives four seeds in a fixed order: one run with mode 0 and 1, then two runs with mode 0 and 1.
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
