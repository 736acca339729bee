/*
 * Checks the bytes of each kind of journal block and how decodeJournal reads journals that are
 * whole, cut short or damaged. Small helpers wrap the encoders, and sample() joins their blocks
 * into one journal while noting the offset where each begins; the tests hold the decoder's runs,
 * tail and damage against those offsets. The layout test compares with literal bytes instead, so
 * that an encoder and decoder changed alike still fail. Blocks must be built in order, because an
 * end block carries a check value over the bytes of its run and an undo mark names its run by
 * offset.
 */
#include "safety/undo_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Leaves the version at the struct's default, which the tests expect to be 3; a test of an older
// format sets it before encoding. The argument list takes 22 bytes in the journal and the marker
// path 17, numbers that the layout test counts on.
JournalRunHeader header(const std::string& path, uint32_t length) {
  JournalRunHeader h;
  h.databasePath = path;
  h.databaseLength = length;
  h.openedAt = 1798000000;
  h.commandLine = {"kade", "F*.ZIP", "G*.ZIP", "/A"};
  h.markerPath = "/bbs/ACTIVE00.DAT";
  return h;
}

void append(Bytes* journal, const Bytes& block) {
  journal->insert(journal->end(), block.begin(), block.end());
}

// Each image is filled with one byte value, so looking at its first or last byte is enough to show
// where it lies in the entry.
Bytes recordEntry(uint32_t offset, uint8_t beforeFill, uint8_t afterFill) {
  Bytes before(kJournalImageSize, beforeFill);
  Bytes after(kJournalImageSize, afterFill);
  Bytes entry(kJournalRecordEntrySize);
  encodeJournalRecordEntry(entry.data(), offset, before.data(), after.data());
  return entry;
}

// An empty linkTarget stands for a plain file, anything else for a symbolic link.
JournalErase erased(const std::string& path, const std::string& linkTarget = "") {
  JournalErase erase;
  erase.path = path;
  erase.link = !linkTarget.empty();
  erase.linkTarget = linkTarget;
  return erase;
}

// runAt is the offset in the journal of the undone run's header, not the run's number.
Bytes undoMark(uint64_t runAt, int64_t when) {
  Bytes mark(kJournalUndoMarkSize);
  encodeJournalUndoMark(mark.data(), runAt, when);
  return mark;
}

// The count and the check over the run are the caller's, so a test can pass wrong ones; the
// block's own check value still fits its bytes.
Bytes endBlock(uint32_t entries, uint32_t runCheck) {
  Bytes end(kJournalEndSize);
  encodeJournalEnd(end.data(), entries, runCheck);
  return end;
}

// A version-1 run with a record entry, an erase entry and another record
// entry; a version-3 run with a record entry, the erase of a link and its end
// block; an undo mark of the first run.
struct Sample {
  Bytes bytes;
  // In sample(): 0 to 3 are the first run's header and three entries, 4 to 6 the second's header
  // and two entries, 7 its end block and 8 the undo mark. So blocks[1] and blocks[5] are also the
  // offsets where the two headers are complete.
  std::vector<size_t> blocks;  // where each block begins
  size_t firstEntryAt;
  size_t eraseAt;
  size_t secondRunAt;
  size_t linkEraseAt;
  size_t endAt;
  size_t markAt;
};

Sample sample() {
  Sample s;
  auto add = [&s](const Bytes& block) {
    // Noted before the block is appended, while the size is still the offset where it will begin.
    s.blocks.push_back(s.bytes.size());
    append(&s.bytes, block);
    return s.blocks.back();
  };
  JournalRunHeader first = header("/bbs/FILESBBS.DAT", 4096);
  first.version = 1;
  add(encodeJournalRunHeader(first));
  s.firstEntryAt = add(recordEntry(0, 0x11, 0x22));
  // The erase entry has its own layout in version 1, so the version passed here must be that of
  // the run's header.
  s.eraseAt = add(encodeJournalEraseEntry(erased("/bbs/files/A.ZIP"), 1));
  // The last place a 64-byte image fits in a database of 4096 bytes.
  add(recordEntry(4096 - 64, 0x33, 0x44));
  JournalRunHeader second = header("/bbs/FILESBBS.DAT", 8192);
  // The argument with a space shows that the arguments are not split at spaces when read back.
  second.commandLine = {"kade", "A B.ZIP", "/D!", "1"};
  s.secondRunAt = add(encodeJournalRunHeader(second));
  add(recordEntry(128, 0x55, 0x66));
  s.linkEraseAt = add(encodeJournalEraseEntry(erased("/bbs/files/B.ZIP", "../store/B.ZIP")));
  // Taken before the end block is added, so that the check value covers the second run's header
  // and two entries and nothing else.
  s.endAt = s.bytes.size();
  uint32_t runCheck = journalCheckValue(s.bytes.data() + s.secondRunAt, s.endAt - s.secondRunAt);
  add(endBlock(2, runCheck));
  // Offset 0 is the first run's header. The mark stands after the second run and still belongs to
  // the first.
  s.markAt = add(undoMark(0, 1798003600));
  return s;
}

TEST(UndoJournalTest, LayoutIsLittleEndianWithTheDocumentedOffsets) {
  JournalRunHeader third = header("/DB", 0x01020304);
  // Every byte of the number differs, so a wrong byte order or a shifted field shows.
  third.device = 0x0102030405060708;
  third.inode = 0x1112131415161718;
  Bytes h = encodeJournalRunHeader(third);
  // 46 fixed bytes, then the database path (3), the arguments (22), the marker path (17) and the
  // check value.
  ASSERT_EQ(h.size(), 46u + 3 + 22 + 17 + kJournalCheckSize);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "KADEUNDO");
  EXPECT_EQ(h[8], 3);
  EXPECT_EQ(h[9], 0);
  EXPECT_EQ(h[10], 3);
  EXPECT_EQ(Bytes(h.begin() + 12, h.begin() + 16), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(h[24], 22);
  EXPECT_EQ(h[28], 17);
  EXPECT_EQ(Bytes(h.begin() + 30, h.begin() + 38), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(h[38], 0x18);
  EXPECT_EQ(std::string(h.begin() + 46, h.begin() + 49), "/DB");
  // The length is given because the text holds zero bytes, one after each argument: 5 + 7 + 7 + 3
  // = 22.
  EXPECT_EQ(std::string(h.begin() + 49, h.begin() + 71),
            std::string("kade\0F*.ZIP\0G*.ZIP\0/A\0", 22));
  EXPECT_EQ(std::string(h.begin() + 71, h.begin() + 88), "/bbs/ACTIVE00.DAT");
  uint32_t check = journalCheckValue(h.data(), h.size() - 4);
  EXPECT_EQ(h[h.size() - 4], check & 0xFF);
  EXPECT_EQ(h[h.size() - 1], check >> 24);

  JournalRunHeader second = header("/DB", 0x01020304);
  second.version = 2;
  Bytes h2 = encodeJournalRunHeader(second);
  // Version 2 lacks the 8-byte device and inode, so its fixed part is 46 - 16 = 30 bytes and the
  // path begins at 30.
  ASSERT_EQ(h2.size(), 30u + 3 + 22 + 17 + kJournalCheckSize);
  EXPECT_EQ(h2[8], 2);
  EXPECT_EQ(std::string(h2.begin() + 30, h2.begin() + 33), "/DB");

  Bytes z = endBlock(0x01020304, 0xA1B2C3D4);
  // The last four bytes are compared with themselves here; the next check holds them against the
  // value computed over the first nine.
  EXPECT_EQ(z, (Bytes{'Z', 4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1, z[9], z[10], z[11], z[12]}));
  EXPECT_EQ(decodeFixed32(z.data() + 9), journalCheckValue(z.data(), 9));

  JournalRunHeader old = header("/DB", 0x01020304);
  old.version = 1;
  Bytes h1 = encodeJournalRunHeader(old);
  // Version 1 also lacks the marker path and its two-byte length: 30 - 2 = 28 fixed bytes.
  ASSERT_EQ(h1.size(), 28u + 3 + 22 + kJournalCheckSize);
  EXPECT_EQ(h1[8], 1);
  EXPECT_EQ(std::string(h1.begin() + 28, h1.begin() + 31), "/DB");

  Bytes r = recordEntry(0x0A0B0C0D, 0x11, 0x22);
  EXPECT_EQ(r[0], 'R');
  EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 5), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  // The kind and the offset take 5 bytes, so the image before fills bytes 5 to 68 and the image
  // after 69 to 132.
  EXPECT_EQ(r[5], 0x11);
  EXPECT_EQ(r[68], 0x11);
  EXPECT_EQ(r[69], 0x22);
  EXPECT_EQ(r[132], 0x22);

  Bytes e = encodeJournalEraseEntry(erased("/F/A.ZIP", "../A"));
  // Six fixed bytes (the kind, F or L, and two lengths of two bytes), the path, the link's target
  // and the check value.
  ASSERT_EQ(e.size(), 6u + 8 + 4 + 4);
  EXPECT_EQ(e[0], 'E');
  EXPECT_EQ(e[1], 'L');
  EXPECT_EQ(e[2], 8);
  EXPECT_EQ(e[4], 4);
  EXPECT_EQ(std::string(e.begin() + 6, e.begin() + 18), "/F/A.ZIP../A");
  EXPECT_EQ(encodeJournalEraseEntry(erased("/F/A.ZIP"))[1], 'F');
  Bytes e1 = encodeJournalEraseEntry(erased("/F/A.ZIP"), 1);
  // In version 1 only the kind and one length come before the path, with nothing to tell a link
  // from a file.
  ASSERT_EQ(e1.size(), 3u + 8 + 4);
  EXPECT_EQ(e1[1], 8);
  EXPECT_EQ(e1[2], 0);

  Bytes u = undoMark(0x0102030405060708, 1798003600);
  EXPECT_EQ(u[0], 'U');
  EXPECT_EQ(Bytes(u.begin() + 1, u.begin() + 9), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(u[9], 1798003600 & 0xFF);
}

TEST(UndoJournalTest, DecodesEveryRunAndEntryInOrder) {
  Sample s = sample();
  std::vector<JournalRun> runs;
  JournalDamage damage;
  ASSERT_TRUE(decodeJournal(s.bytes.data(), s.bytes.size(), &runs, &damage)) << damage.reason;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].at, 0u);
  EXPECT_EQ(runs[0].header.version, 1);
  EXPECT_EQ(runs[0].header.databasePath, "/bbs/FILESBBS.DAT");
  EXPECT_EQ(runs[0].header.databaseLength, 4096u);
  EXPECT_EQ(runs[0].header.openedAt, 1798000000);
  EXPECT_EQ(runs[0].header.commandLine, header("", 0).commandLine);
  // header() did set a marker path, but version 1 has no room for it.
  EXPECT_EQ(runs[0].header.markerPath, "");
  ASSERT_EQ(runs[0].entries.size(), 3u);
  EXPECT_EQ(runs[0].entries[0].at, s.firstEntryAt);
  EXPECT_EQ(runs[0].entries[0].kind, kJournalRecordKind);
  EXPECT_EQ(runs[0].entries[0].recordOffset, 0u);
  EXPECT_EQ(runs[0].entries[0].before[63], 0x11);
  EXPECT_EQ(runs[0].entries[0].after[0], 0x22);
  EXPECT_EQ(runs[0].entries[1].kind, kJournalEraseKind);
  EXPECT_EQ(runs[0].entries[1].erase.path, "/bbs/files/A.ZIP");
  EXPECT_FALSE(runs[0].entries[1].erase.link);
  EXPECT_EQ(runs[0].entries[2].recordOffset, 4096u - 64);
  ASSERT_EQ(runs[0].marks.size(), 1u);
  EXPECT_EQ(runs[0].marks[0].at, s.markAt);
  EXPECT_EQ(runs[0].marks[0].undoneAt, 1798003600);

  // A version-1 run has no end block, and the lack of one does not make it cut short.
  EXPECT_FALSE(runs[0].cutShort);
  EXPECT_EQ(runs[1].at, s.secondRunAt);
  EXPECT_EQ(runs[1].header.version, 3);
  EXPECT_TRUE(runs[1].ended);
  EXPECT_EQ(runs[1].endAt, s.endAt);
  EXPECT_FALSE(runs[1].cutShort);
  EXPECT_EQ(runs[1].header.commandLine[1], "A B.ZIP");
  EXPECT_EQ(runs[1].header.markerPath, "/bbs/ACTIVE00.DAT");
  ASSERT_EQ(runs[1].entries.size(), 2u);
  EXPECT_EQ(runs[1].entries[1].at, s.linkEraseAt);
  EXPECT_EQ(runs[1].entries[1].erase.path, "/bbs/files/B.ZIP");
  EXPECT_TRUE(runs[1].entries[1].erase.link);
  EXPECT_EQ(runs[1].entries[1].erase.linkTarget, "../store/B.ZIP");
  EXPECT_TRUE(runs[1].marks.empty());

  // runs still holds the two runs from above, so this also shows that decoding empties it first.
  EXPECT_TRUE(decodeJournal(s.bytes.data(), 0, &runs, &damage));
  EXPECT_TRUE(runs.empty());
}

// A journal cut anywhere is read up to its last whole block: the block cut
// short is the tail, left out. A run cut inside or right after its entries
// (a version-3 run before its end block) is cut short; a mark cut short is
// no mark.
TEST(UndoJournalTest, AJournalCutAnywhereIsReadUpToItsLastWholeBlock) {
  Sample s = sample();
  for (size_t cut = 1; cut < s.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<JournalRun> runs;
    JournalDamage damage;
    JournalTail tail;
    ASSERT_TRUE(decodeJournal(s.bytes.data(), cut, &runs, &damage, &tail)) << damage.reason;
    size_t blockStart = 0;
    for (size_t start : s.blocks) {
      // The starts rise, so this ends at the last one not after cut. A cut exactly between two
      // blocks gives a tail of size 0.
      if (start <= cut) blockStart = start;
    }
    EXPECT_EQ(tail.size, cut - blockStart);
    if (tail.size > 0) {
      EXPECT_EQ(tail.at, blockStart);
    }
    // A run is there once its header is whole.
    size_t expectedRuns = cut >= s.blocks[5] ? 2 : cut >= s.blocks[1] ? 1 : 0;
    ASSERT_EQ(runs.size(), expectedRuns);
    if (expectedRuns == 0) continue;
    // A cut inside the undo mark comes after the end block and leaves the second run whole.
    bool secondWhole = cut >= s.endAt + kJournalEndSize;
    if (expectedRuns == 2) {
      EXPECT_EQ(runs[1].cutShort, !secondWhole);
    }
    // The first run has no end block, so a cut between its blocks goes unnoticed and only a
    // partial block marks it. A cut in the second run's header has blockStart equal to secondRunAt
    // and does not count against it.
    EXPECT_EQ(runs[0].cutShort, tail.size > 0 && blockStart > 0 && blockStart < s.secondRunAt);
    EXPECT_EQ(runs[0].marks.size(), cut == s.bytes.size() ? 1u : 0u);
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
      {"another format version", 8, 4, 0, "format version 4"},
      {"a byte of the end block", s.endAt + 2, 0x7F, s.endAt, "check value"},
      {"no magic", 1, 'X', 0, "no run header"},
      {"a byte of a link's target", s.linkEraseAt + 6 + 17, 'X', s.linkEraseAt, "check value"},
      {"a byte of an undo mark", s.markAt + 12, 0x7F, s.markAt, "check value"},
  };
  for (const Case& c : cases) {
    // Each case changes one byte of a fresh copy. The length stays the same, so the change must
    // come out as damage and not as a cut tail.
    Bytes bytes = s.bytes;
    bytes[c.at] = c.value;
    std::vector<JournalRun> runs;
    JournalDamage damage;
    EXPECT_FALSE(decodeJournal(bytes.data(), bytes.size(), &runs, &damage)) << c.why;
    EXPECT_EQ(damage.offset, c.damagedAt) << c.why;
    // The order of the decoder's checks shows in the reason: a changed version or block kind is
    // named as such although the check value no longer fits either, while a changed count in the
    // end block is reported as a check value and not as a mismatch with its run.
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

  Bytes stray = encodeJournalRunHeader(header("/DB", 100));
  at = stray.size();
  // at is the mark's own offset, while the only run header begins at 0.
  append(&stray, undoMark(at, 1));  // names no run header
  EXPECT_FALSE(decodeJournal(stray.data(), stray.size(), &runs, &damage));
  EXPECT_EQ(damage.offset, at);
  EXPECT_NE(damage.reason.find("names no run"), std::string::npos);

  // An end block must match its run, close a version-3 run, and come last.
  struct EndCase {
    const char* why;
    Bytes bytes;
    size_t at;
    const char* reason;
  };
  Bytes run3 = encodeJournalRunHeader(header("/DB", 4096));
  append(&run3, recordEntry(0, 1, 2));
  // Covers the header and the one entry, so the end block that fits this run is endBlock(1,
  // runCheck).
  uint32_t runCheck = journalCheckValue(run3.data(), run3.size());
  size_t endAt = run3.size();
  Bytes wrongCount = run3;
  append(&wrongCount, endBlock(2, runCheck));
  Bytes wrongCheck = run3;
  append(&wrongCheck, endBlock(1, runCheck ^ 1));
  Bytes entryAfter = run3;
  append(&entryAfter, endBlock(1, runCheck));
  // The record lies well inside the 4096 bytes, so only its place after the end block is wrong,
  // and the damage is put at the entry.
  append(&entryAfter, recordEntry(64, 1, 2));
  JournalRunHeader second = header("/DB", 4096);
  second.version = 2;
  Bytes run2 = encodeJournalRunHeader(second);
  size_t end2At = run2.size();
  // The check value is computed before append adds to run2, so it covers just the header. Count
  // and check both fit, which leaves the version as the only reason to refuse the block.
  append(&run2, endBlock(0, journalCheckValue(run2.data(), run2.size())));
  const EndCase cases[] = {
      {"a wrong entry count", wrongCount, endAt, "does not match its run"},
      {"a wrong check over the run", wrongCheck, endAt, "does not match its run"},
      {"an entry after the end", entryAfter, endAt + kJournalEndSize, "after the end block"},
      {"an end in a version-2 run", run2, end2At, "format version 2"},
  };
  for (const EndCase& c : cases) {
    EXPECT_FALSE(decodeJournal(c.bytes.data(), c.bytes.size(), &runs, &damage)) << c.why;
    EXPECT_EQ(damage.offset, c.at) << c.why;
    EXPECT_NE(damage.reason.find(c.reason), std::string::npos) << c.why << ": " << damage.reason;
  }
}

}  // namespace
