#include "platform/host/undo_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

JournalRunHeader header(const std::string& path, uint32_t length) {
  JournalRunHeader h;
  h.databasePath = path;
  h.databaseLength = length;
  h.openedAt = 1798000000;
  h.commandLine = {"kade", "F*.ZIP", "G*.ZIP", "/A"};
  return h;
}

void append(Bytes* journal, const Bytes& block) {
  journal->insert(journal->end(), block.begin(), block.end());
}

Bytes recordEntry(uint32_t offset, uint8_t beforeFill, uint8_t afterFill) {
  Bytes before(kJournalImageSize, beforeFill);
  Bytes after(kJournalImageSize, afterFill);
  Bytes entry(kJournalRecordEntrySize);
  encodeJournalRecordEntry(entry.data(), offset, before.data(), after.data());
  return entry;
}

// Two runs: the first with a record entry, an erase entry and another record
// entry; the second with none.
struct Sample {
  Bytes bytes;
  size_t firstEntryAt;
  size_t eraseAt;
  size_t secondRunAt;
};

Sample sample() {
  Sample s;
  append(&s.bytes, encodeJournalRunHeader(header("/bbs/FILESBBS.DAT", 4096)));
  s.firstEntryAt = s.bytes.size();
  append(&s.bytes, recordEntry(0, 0x11, 0x22));
  s.eraseAt = s.bytes.size();
  append(&s.bytes, encodeJournalEraseEntry("/bbs/files/A.ZIP"));
  append(&s.bytes, recordEntry(4096 - 64, 0x33, 0x44));
  s.secondRunAt = s.bytes.size();
  JournalRunHeader second = header("/bbs/FILESBBS.DAT", 8192);
  second.commandLine = {"kade", "A B.ZIP", "C.ZIP", "1"};
  append(&s.bytes, encodeJournalRunHeader(second));
  return s;
}

TEST(UndoJournalTest, LayoutIsLittleEndianWithTheDocumentedOffsets) {
  Bytes h = encodeJournalRunHeader(header("/DB", 0x01020304));
  ASSERT_EQ(h.size(), kJournalHeaderFixedSize + 3 + 22 + kJournalCheckSize);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "KADEUNDO");
  EXPECT_EQ(h[8], 1);
  EXPECT_EQ(h[9], 0);
  EXPECT_EQ(h[10], 3);
  EXPECT_EQ(Bytes(h.begin() + 12, h.begin() + 16), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(h[24], 22);
  EXPECT_EQ(std::string(h.begin() + 28, h.begin() + 31), "/DB");
  EXPECT_EQ(std::string(h.begin() + 31, h.begin() + 53),
            std::string("kade\0F*.ZIP\0G*.ZIP\0/A\0", 22));
  uint32_t check = journalCheckValue(h.data(), h.size() - 4);
  EXPECT_EQ(h[h.size() - 4], check & 0xFF);
  EXPECT_EQ(h[h.size() - 1], check >> 24);

  Bytes r = recordEntry(0x0A0B0C0D, 0x11, 0x22);
  EXPECT_EQ(r[0], 'R');
  EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 5), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(r[5], 0x11);
  EXPECT_EQ(r[68], 0x11);
  EXPECT_EQ(r[69], 0x22);
  EXPECT_EQ(r[132], 0x22);

  Bytes e = encodeJournalEraseEntry("/F/A.ZIP");
  ASSERT_EQ(e.size(), 3u + 8 + 4);
  EXPECT_EQ(e[0], 'E');
  EXPECT_EQ(e[1], 8);
  EXPECT_EQ(e[2], 0);
}

TEST(UndoJournalTest, DecodesEveryRunAndEntryInOrder) {
  Sample s = sample();
  std::vector<JournalRun> runs;
  JournalDamage damage;
  ASSERT_TRUE(decodeJournal(s.bytes.data(), s.bytes.size(), &runs, &damage)) << damage.reason;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].at, 0u);
  EXPECT_EQ(runs[0].header.databasePath, "/bbs/FILESBBS.DAT");
  EXPECT_EQ(runs[0].header.databaseLength, 4096u);
  EXPECT_EQ(runs[0].header.openedAt, 1798000000);
  EXPECT_EQ(runs[0].header.commandLine, header("", 0).commandLine);
  ASSERT_EQ(runs[0].entries.size(), 3u);
  EXPECT_EQ(runs[0].entries[0].at, s.firstEntryAt);
  EXPECT_EQ(runs[0].entries[0].kind, kJournalRecordKind);
  EXPECT_EQ(runs[0].entries[0].recordOffset, 0u);
  EXPECT_EQ(runs[0].entries[0].before[63], 0x11);
  EXPECT_EQ(runs[0].entries[0].after[0], 0x22);
  EXPECT_EQ(runs[0].entries[1].kind, kJournalEraseKind);
  EXPECT_EQ(runs[0].entries[1].erasedPath, "/bbs/files/A.ZIP");
  EXPECT_EQ(runs[0].entries[2].recordOffset, 4096u - 64);
  EXPECT_EQ(runs[1].at, s.secondRunAt);
  EXPECT_EQ(runs[1].header.commandLine[1], "A B.ZIP");
  EXPECT_TRUE(runs[1].entries.empty());

  EXPECT_TRUE(decodeJournal(s.bytes.data(), 0, &runs, &damage));
  EXPECT_TRUE(runs.empty());
}

// Every cut inside a block is damage at the block's own offset.
TEST(UndoJournalTest, AJournalCutAnywhereInsideABlockIsDamagedAtThatBlock) {
  Sample s = sample();
  for (size_t cut = 1; cut < s.bytes.size(); ++cut) {
    std::vector<JournalRun> runs;
    JournalDamage damage;
    bool whole = cut == s.firstEntryAt || cut == s.eraseAt || cut == s.secondRunAt ||
                 cut == s.eraseAt + encodeJournalEraseEntry("/bbs/files/A.ZIP").size();
    EXPECT_EQ(decodeJournal(s.bytes.data(), cut, &runs, &damage), whole) << "cut at " << cut;
    if (whole) continue;
    size_t blockStart = 0;
    for (size_t start :
         {size_t{0}, s.firstEntryAt, s.eraseAt,
          s.eraseAt + encodeJournalEraseEntry("/bbs/files/A.ZIP").size(), s.secondRunAt}) {
      if (start < cut) blockStart = start;
    }
    EXPECT_EQ(damage.offset, blockStart) << "cut at " << cut;
    EXPECT_NE(damage.reason.find("cut short"), std::string::npos) << damage.reason;
  }
}

TEST(UndoJournalTest, DamagedBlocksAreReportedWithTheirOffset) {
  struct Case {
    const char* why;
    size_t at;  // byte changed
    uint8_t value;
    size_t damagedAt;
    const char* reason;
  };
  Sample s = sample();
  const Case cases[] = {
      {"a byte of a record image", s.firstEntryAt + 40, 0x99, s.firstEntryAt, "check value"},
      {"a byte of the erased path", s.eraseAt + 5, 'X', s.eraseAt, "check value"},
      {"a byte of the database path", 40, 'X', 0, "check value"},
      {"an unknown block", s.firstEntryAt, 'Q', s.firstEntryAt, "unknown block"},
      {"another format version", 8, 2, 0, "format version 2"},
      {"no magic", 1, 'X', 0, "no run header"},
  };
  for (const Case& c : cases) {
    Bytes bytes = s.bytes;
    bytes[c.at] = c.value;
    std::vector<JournalRun> runs;
    JournalDamage damage;
    EXPECT_FALSE(decodeJournal(bytes.data(), bytes.size(), &runs, &damage)) << c.why;
    EXPECT_EQ(damage.offset, c.damagedAt) << c.why;
    EXPECT_NE(damage.reason.find(c.reason), std::string::npos) << c.why << ": " << damage.reason;
  }
}

TEST(UndoJournalTest, EntriesOutsideARunAreDamage) {
  std::vector<JournalRun> runs;
  JournalDamage damage;
  Bytes lone = recordEntry(0, 1, 2);
  EXPECT_FALSE(decodeJournal(lone.data(), lone.size(), &runs, &damage));
  EXPECT_EQ(damage.offset, 0u);
  EXPECT_NE(damage.reason.find("before any run header"), std::string::npos);

  Bytes beyond = encodeJournalRunHeader(header("/DB", 100));
  size_t at = beyond.size();
  append(&beyond, recordEntry(37, 1, 2));  // 37 + 64 > 100
  EXPECT_FALSE(decodeJournal(beyond.data(), beyond.size(), &runs, &damage));
  EXPECT_EQ(damage.offset, at);
  EXPECT_NE(damage.reason.find("beyond the end"), std::string::npos);
}

}  // namespace
