// The record scan end to end: every operation over a small FILESBBS.DAT with
// the exact console line, exit code and resulting file; the screen layout
// across areas and the progress mark; the chunk ends, continuations and
// passed-over records of a scan with 2048-byte chunks; and the walkthrough of
// one rename that ends by starting TIRVA.
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

const uint16_t M = dbwriter::kRecMissing;
const uint16_t D = dbwriter::kRecDeleted;
const uint16_t X = dbwriter::kRecExempt;
const uint16_t S = dbwriter::kRecSkip;
// Flag bits without a meaning for the program, carried by every record.
const uint16_t kKeptBits = 0x4001;

// A record of area 1 with every byte that a rewrite must carry through set:
// size 99, a date and time no file here has, the free bytes and both texts.
FileEntry entry(const std::string& name, uint16_t flags = 0, uint8_t priv = kAreaDownloadPriv,
                const std::string& path = "") {
  FileEntry e;
  e.areaNumber = 1;
  e.fileName = name;
  e.downloadPriv = priv;
  e.fileSize = 99;
  e.fileDate = 0x1234;
  e.fileTime = 0x5678;
  e.recordFlags = static_cast<uint16_t>(flags | kKeptBits);
  e.text1 = "A file of area 1";
  e.filePath = path;
  e.text3 = "uploader";
  e.free1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  e.free2.assign(20, 0xA5);
  return e;
}

Bytes datOf(const std::vector<FileEntry>& entries) {
  FilesDat dat;
  for (const FileEntry& e : entries) dat.add(e);
  return dat.bytes();
}

// A file on disk, below the scratch directory, with the last-write time
// kFileMtime.
struct DiskFile {
  std::string rel;
  std::string content;
  bool readOnly = false;
  bool remains = true;  // still there after the run
};

// What a run writes into one record.
struct Change {
  size_t record;
  std::string name;
  uint16_t flags;                // afterwards, without kKeptBits
  std::string takenFrom{};       // the file whose size, date and time it took
  int priv = kAreaDownloadPriv;  // downloadPriv afterwards
};

struct OperationCase {
  std::string why;
  std::vector<FileEntry> records;  // area 1 from offset 0
  std::vector<DiskFile> files;
  std::vector<std::string> args;
  std::string description;
  std::string status;  // what the scan prints behind the area number
  std::vector<Change> changes;
  uint32_t cancelled;
  uint32_t accepted;
  int code;
  // SYSFILE.DAT gives the area's download directory with "/" between its
  // directories.
  bool slashedDownloadPath = false;
};

class RecordScanTest : public EachBuildTest {};
KADE_FOR_EACH_BUILD(RecordScanTest);

// The walkthrough: KADE OLD.ZIP NEW.ZIP 12 /R, with OLD.ZIP in areas 3 and 12
// and NEW.ZIP in the download directory. Area 12's record takes the new name
// and NEW.ZIP's size, date and time; then TIRVA starts without arguments.
TEST_P(RecordScanTest, WalkthroughRenamesAndStartsTirva) {
  FilesDat dat;
  FileEntry inArea3 = entry("OLD.ZIP", M);
  inArea3.areaNumber = 3;
  FileEntry other = entry("OTHER.TXT");
  other.areaNumber = 12;
  FileEntry old = entry("OLD.ZIP", M);
  old.areaNumber = 12;
  uint32_t area3 = dat.add(inArea3);
  uint32_t area12 = dat.add(other);
  uint32_t oldAt = dat.add(old);
  kade.writeRecords({{3, area3}, {12, area12}}, dat.bytes());
  kade.placeFile("FILES/NEW.ZIP", "new content");  // 11 bytes
  kade.installReindexer(7);

  kade.expectRun({"OLD.ZIP", "NEW.ZIP", "12", "/R"},
                 kade.runStart() +
                     "\nChanging OLD.ZIP to NEW.ZIP in Area 12.\n"
                     "\nProcessing Area:   N/A \b\b\b\b\b\b   12 "
                     " -      OLD.ZIP to NEW.ZIP     "
                     "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b \b\n"
                     "\nDone.\n\nUpdates Cancelled: 0\nUpdates Accepted : 1\n"
                     "Files Processed  : 2\nAreas Processed  : 1\nTotal Areas Found: 2\n"
                     "\nExecuting TIRVA.EXE    \n\n",
                 kade.codeAfterReindexer(7));

  Bytes expected = dat.bytes();
  Bytes name(dbwriter::kDatFileNameSize, 0);
  dbwriter::putText(&name, 0, "NEW.ZIP");
  std::copy(name.begin(), name.end(), expected.begin() + oldAt + dbwriter::kDatFileNameAt);
  dbwriter::put32(&expected, oldAt + dbwriter::kDatFileSizeAt, 11);
  dbwriter::put16(&expected, oldAt + dbwriter::kDatFileDateAt, kFileFatDate);
  dbwriter::put16(&expected, oldAt + dbwriter::kDatFileTimeAt, kFileFatTime);
  dbwriter::put16(&expected, oldAt + dbwriter::kDatRecordFlagsAt, kKeptBits);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), expected));
  EXPECT_TRUE(kade.reindexerRan());
  EXPECT_EQ(kade.reindexerArgs(), std::vector<std::string>{});
}

// Every operation over a one-area database; each case starts from its own
// fixture. The file after the run is the fixture with only the changed
// fields written.
TEST_P(RecordScanTest, EachOperationRewritesExactlyTheFieldsItShould) {
  const std::string other = kade.programDir("OTHER");
  const std::string gone = kade.programDir("GONE");
  const std::string otherSlashed = slashed(other);
  const std::string cleaned = "Cleaned Out    ";
  const std::string undeleted = "UnDeleted      ";
  const std::string privReset = "Dnld Priv Reset";
  const std::vector<OperationCase> cases = {
      {"rename: the new-named file is there",
       {entry("OLD.ZIP", M), entry("OTHER.ZIP")},
       {{"FILES/NEW.ZIP", "new content"}, {"FILES/OLD.ZIP", "old"}},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       renameStatus("OLD.ZIP", "NEW.ZIP"),
       {{0, "NEW.ZIP", 0, "FILES/NEW.ZIP"}},
       0,
       1,
       10},
      {"rename: neither file is there; the stored name's case is ignored",
       {entry("old.zip")},
       {},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       renameStatus("old.zip", "NEW.ZIP"),
       {{0, "NEW.ZIP", M}},
       0,
       1,
       10},
      {"rename: only the old-named file is there",
       {entry("OLD.ZIP")},
       {{"FILES/OLD.ZIP", "old"}},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       "",
       {},
       1,
       0,
       0},
      {"rename of a deleted record: no file test",
       {entry("OLD.ZIP", D)},
       {{"FILES/OLD.ZIP", "old"}},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       renameStatus("OLD.ZIP", "NEW.ZIP"),
       {{0, "NEW.ZIP", D}},
       0,
       1,
       10},
      {"rename of an exempt record: the new-named file is there, nothing is taken",
       {entry("OLD.ZIP", X | M)},
       {{"FILES/NEW.ZIP", "new content"}},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       renameStatus("OLD.ZIP", "NEW.ZIP"),
       {{0, "NEW.ZIP", X | M}},
       0,
       1,
       10},
      {"rename of an exempt record: the new-named file is not there",
       {entry("OLD.ZIP", X)},
       {},
       {"OLD.ZIP", "NEW.ZIP", "1"},
       "Changing OLD.ZIP to NEW.ZIP in Area 1.",
       "",
       {},
       1,
       0,
       0},
      {"wildcard rename",
       {entry("A.ZIP"), entry("B.ZIP", M), entry("C.TXT"), entry("README")},
       {{"FILES/A.ARC", "the A archive"}},
       {"*.ZIP", "*.ARC", "1"},
       "Changing *.ZIP to *.ARC in Area 1.",
       renameStatus("A.ZIP", "A.ARC") + renameStatus("B.ZIP", "B.ARC"),
       {{0, "A.ARC", 0, "FILES/A.ARC"}, {1, "B.ARC", M}},
       0,
       2,
       10},
      {"delete: the name field is zero-filled; a deleted record is not selected",
       {entry(std::string("A.ZIP\0JUNK", 10)), entry("A.ZIP", D), entry("B.ZIP")},
       {{"FILES/A.ZIP", "a"}},
       {"A.ZIP", "/D", "1"},
       "Deleting A.ZIP in Area 1.",
       deleteStatus("A.ZIP"),
       {{0, "A.ZIP", D}},
       0,
       1,
       11},
      {"kill: the files of deleted records are erased too",
       {entry("A.ZIP"), entry("A.ZIP", D, 10, other)},
       {{"FILES/A.ZIP", "a", false, false}, {"OTHER/A.ZIP", "a", false, false}},
       {"A.ZIP", "/D!", "1"},
       "Deleting A.ZIP in Area 1.",
       deleteStatus("A.ZIP") + deleteStatus("A.ZIP"),
       {{0, "A.ZIP", D}, {1, "A.ZIP", D}},
       0,
       2,
       11},
      {"kill: a read-only file is not erased, the record is written",
       {entry("A.ZIP")},
       {{"FILES/A.ZIP", "a", true}},
       {"A.ZIP", "/D!", "1"},
       "Deleting A.ZIP in Area 1.",
       deleteStatus("A.ZIP", true),
       {{0, "A.ZIP", D}},
       0,
       1,
       11},
      {"kill in a quiet run erases the files without a word",
       {entry("A.ZIP"), entry("B.ZIP"), entry("C.TXT")},
       {{"FILES/A.ZIP", "a", false, false},
        {"FILES/B.ZIP", "b", false, false},
        {"FILES/C.TXT", "c"}},
       {"*.ZIP", "/D!", "/Q", "1"},
       "Deleting *.ZIP in Area 1.",
       "",
       {{0, "A.ZIP", D}, {1, "B.ZIP", D}},
       0,
       2,
       11},
      {"undelete: the file found is taken, a missing one marked",
       {entry("A.ZIP", D | M), entry("B.ZIP", D), entry("C.ZIP"), entry("E.ZIP", D | X)},
       {{"FILES/A.ZIP", "the A file"}, {"FILES/C.ZIP", "c"}},
       {"*.ZIP", "/DU", "1"},
       "UnDeleting *.ZIP in Area 1.",
       operationStatus("A.ZIP", undeleted) + operationStatus("B.ZIP", undeleted),
       {{0, "A.ZIP", 0, "FILES/A.ZIP"}, {1, "B.ZIP", M}},
       1,
       2,
       11},
      {"undelete after /D! erases nothing",
       {entry("A.ZIP", D)},
       {{"FILES/A.ZIP", "the A file"}},
       {"A.ZIP", "/D!", "/DU", "1"},
       "UnDeleting A.ZIP in Area 1.",
       operationStatus("A.ZIP", undeleted),
       {{0, "A.ZIP", 0, "FILES/A.ZIP"}},
       0,
       1,
       11},
      {"clean: a file that came back cancels",
       {entry("A.ZIP", M), entry("B.ZIP", M), entry("C.ZIP"), entry("E.ZIP", M | X),
        entry("F.ZIP", M | D)},
       {{"FILES/B.ZIP", "b"}},
       {"*.ZIP", "/C", "1"},
       "Cleaning *.ZIP in Area 1.",
       operationStatus("A.ZIP", cleaned),
       {{0, "A.ZIP", M | D}},
       1,
       1,
       11},
      {"quick clean: the files are not looked for",
       {entry("A.ZIP", M), entry("B.ZIP", M), entry("C.ZIP"), entry("E.ZIP", M | X),
        entry("F.ZIP", M | D)},
       {{"FILES/B.ZIP", "b"}},
       {"*.ZIP", "/CQ", "1"},
       "Cleaning *.ZIP in Area 1.",
       operationStatus("A.ZIP", cleaned) + operationStatus("B.ZIP", cleaned),
       {{0, "A.ZIP", M | D}, {1, "B.ZIP", M | D}},
       0,
       2,
       11},
      {"clean all, exact name: records whose directory is gone",
       {entry("A.ZIP", 0, 10, gone), entry("A.ZIP"), entry("A.ZIP", X, 10, gone),
        entry("A.ZIP", M, 10, gone)},
       {},
       {"A.ZIP", "/CA", "1"},
       "Cleaning A.ZIP in Area 1.",
       operationStatus("A.ZIP", cleaned) + operationStatus("A.ZIP", cleaned),
       {{0, "A.ZIP", M | D}, {3, "A.ZIP", M | D}},
       0,
       2,
       11},
      {"clean all, wildcard name",
       {entry("A.ZIP", 0, 10, gone), entry("B.ZIP")},
       {},
       {"*.ZIP", "/CA", "1"},
       "Cleaning *.ZIP in Area 1.",
       operationStatus("A.ZIP", cleaned),
       {{0, "A.ZIP", M | D}},
       0,
       1,
       11},
      {"privilege reset",
       {entry("A.ZIP"), entry("B.ZIP", D, 5), entry("C.ZIP", M, 3), entry("E.ZIP", X, 200)},
       {{"FILES/B.ZIP", "b"}, {"FILES/C.ZIP", "the C file"}},
       {"*.ZIP", "/DPR", "1"},
       "Resetting Download Priv for *.ZIP in Area 1.",
       operationStatus("B.ZIP", privReset) + operationStatus("C.ZIP", privReset) +
           operationStatus("E.ZIP", privReset),
       {{1, "B.ZIP", D}, {2, "C.ZIP", 0, "FILES/C.ZIP"}, {3, "E.ZIP", X}},
       1,
       3,
       11},
      // "/" separates the directories of a download path or a record's own
      // path as "\" does: the file test looks for the stored name there.
      {"rename, download path with /: only the old-named file is there",
       {entry("GAME2.ARC"), entry("TETRIS.ZIP", D)},
       {{"FILES/GAME2.ARC", "old"}},
       {"GAME2.ARC", "GAME2.ZIP", "1"},
       "Changing GAME2.ARC to GAME2.ZIP in Area 1.",
       "",
       {},
       1,
       0,
       0,
       true},
      {"undelete, download path with /: the missing file is marked",
       {entry("GAME2.ARC"), entry("TETRIS.ZIP", D)},
       {{"FILES/GAME2.ARC", "old"}},
       {"*.ZIP", "/DU", "1"},
       "UnDeleting *.ZIP in Area 1.",
       operationStatus("TETRIS.ZIP", undeleted),
       {{1, "TETRIS.ZIP", M}},
       0,
       1,
       11,
       true},
      {"rename, own path with /: only the old-named file is there",
       {entry("GAME2.ARC", 0, 10, otherSlashed)},
       {{"OTHER/GAME2.ARC", "old"}},
       {"GAME2.ARC", "GAME2.ZIP", "1"},
       "Changing GAME2.ARC to GAME2.ZIP in Area 1.",
       "",
       {},
       1,
       0,
       0},
      {"undelete, own path with /: the missing file is marked",
       {entry("TETRIS.ZIP", D, 10, otherSlashed)},
       {},
       {"*.ZIP", "/DU", "1"},
       "UnDeleting *.ZIP in Area 1.",
       operationStatus("TETRIS.ZIP", undeleted),
       {{0, "TETRIS.ZIP", M}},
       0,
       1,
       11},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* dir : {"FILES", "OTHER"}) {
      std::filesystem::remove_all(kade.scratch().hostPath(dir));
    }
    kade.scratch().makeDir("OTHER");
    kade.writeRecords({{1, 0}}, datOf(c.records));
    if (c.slashedDownloadPath)
      kade.writeDownloadDirs({1}, slashed(kade.programDir(kDownloadDirRel)));
    std::map<std::string, std::string> contents;
    for (const DiskFile& file : c.files) {
      kade.placeFile(file.rel, file.content, file.readOnly);
      contents[file.rel] = file.content;
    }

    std::vector<FileEntry> after = c.records;
    for (const Change& change : c.changes) {
      FileEntry& e = after[change.record];
      e.fileName = change.name;
      e.recordFlags = static_cast<uint16_t>(change.flags | kKeptBits);
      e.downloadPriv = static_cast<uint8_t>(change.priv);
      if (!change.takenFrom.empty()) {
        e.fileSize = static_cast<uint32_t>(contents.at(change.takenFrom).size());
        e.fileDate = kFileFatDate;
        e.fileTime = kFileFatTime;
      }
    }
    Totals totals;
    totals.cancelled = c.cancelled;
    totals.accepted = c.accepted;
    totals.filesProcessed = static_cast<uint32_t>(c.records.size());
    totals.areasProcessed = 1;
    totals.totalAreasFound = 1;
    kade.expectRun(c.args,
                   kade.runStart() + "\n" + c.description + "\n\nProcessing Area:   N/A " +
                       areaMark(1) + c.status + " \b\n" +
                       kade.finishWith(c.code, totals, c.accepted > 0 ? kConvenienceAdvice : ""),
                   c.code);
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), datOf(after)));
    for (const DiskFile& file : c.files) {
      EXPECT_EQ(access(kade.scratch().hostPath(file.rel).c_str(), F_OK) == 0, file.remains)
          << file.rel;
    }
  }
}

class RecordScanHostTest : public HostBuildTest {};

// The status line stays on the screen until the next area wipes it; quiet
// runs print only the area numbers. The second 3 leaves an empty table slot.
TEST_F(RecordScanHostTest, StatusLinesAreWipedAtTheNextArea) {
  FilesDat dat;
  FileEntry b = entry("B.ZIP");
  b.areaNumber = 2;
  FileEntry a3 = entry("A.ZIP");
  a3.areaNumber = 3;
  uint32_t first = dat.add(entry("A.ZIP"));
  uint32_t second = dat.add(b);
  uint32_t third = dat.add(a3);
  const std::string status =
      " - "
      "       A.ZIP"
      " "
      "Deleted        " +
      std::string(14, ' ') + std::string(14, '\b') + std::string(31, '\b');
  struct Case {
    std::vector<std::string> options;
    std::string line;
  };
  const Case cases[] = {
      {{},
       "\b\b\b\b\b\b    1 " + status + " \b\b\b\b\b\b\b    2 " + std::string(31, ' ') +
           std::string(31, '\b') + " \b\b\b\b\b\b\b    3 " + status + " \b \b"},
      {{"/Q"}, "\b\b\b\b\b\b    1  \b\b\b\b\b\b\b    2  \b\b\b\b\b\b\b    3  \b \b"},
  };
  for (const Case& c : cases) {
    kade.writeRecords({{1, first}, {2, second}, {3, third}}, dat.bytes());
    std::vector<std::string> args = {"A.ZIP", "/D", "1", "2", "3", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Totals totals;
    totals.accepted = 2;
    totals.filesProcessed = 3;
    totals.areasProcessed = 4;
    totals.totalAreasFound = 3;
    kade.expectRun(args,
                   kade.runStart() +
                       "\nDeleting A.ZIP in Areas 1, 2, 3\n\nProcessing Area:   N/A " + c.line +
                       "\n" + kade.finishWith(11, totals, kConvenienceAdvice),
                   11);
  }
}

// 46 counted records in one area, the 20th matching: with wildcards a star
// at records 15 and 45, wiped at record 30 and at the end of the area; the
// status line of record 20 starts in the star's column.
TEST_F(RecordScanHostTest, WildcardRunsShowTheProgressMark) {
  std::vector<FileEntry> records;
  for (int i = 1; i <= 46; ++i) {
    records.push_back(entry(i == 20 ? "K.ZIP" : "F" + std::to_string(i) + ".TXT"));
  }
  std::vector<FileEntry> after = records;
  after[19].recordFlags |= D;
  const std::string status = deleteStatus("K.ZIP");
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string marks;
  };
  const Case cases[] = {
      {"*.ZIP", {}, "*\b" + status + " \b*\b"},
      {"*.ZIP", {"/Q"}, "*\b \b*\b"},
      {"K.ZIP", {}, status},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kade.writeRecords({{1, 0}}, datOf(records));
    std::vector<std::string> args = {c.name, "/D", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Totals totals;
    totals.accepted = 1;
    totals.filesProcessed = 46;
    totals.areasProcessed = 1;
    totals.totalAreasFound = 1;
    kade.expectRun(args,
                   kade.runStart() + "\nDeleting " + c.name +
                       " in Area 1.\n\nProcessing Area:   N/A " + areaMark(1) + c.marks + " \b\n" +
                       kade.finishWith(11, totals, kConvenienceAdvice),
                   11);
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), datOf(after)));
  }
}

// One record of a scan case: its area, flags, text1 length, where its
// continuation points (the index of another record, or -1 for none) and
// whether the scan processes it. Every record is called A.ZIP, so a run of
// "A.ZIP /D" marks exactly the processed records deleted.
struct Placed {
  uint16_t area;
  uint16_t flags;
  uint32_t text1Length;
  int continueTo;
  bool processed;
  std::string path;
};

Placed here(uint32_t text1Length = 0, int continueTo = -1) {
  return {1, 0, text1Length, continueTo, true, ""};
}
Placed notReached(uint16_t area = 1, int continueTo = -1, uint32_t text1Length = 0) {
  return {area, 0, text1Length, continueTo, false, ""};
}

// A record with an empty text1 and no path is 72 bytes long: the fixed part
// and text3.
const uint32_t kBare = 64 + 8;

struct ScanCase {
  std::string why;
  std::vector<Placed> records;
  size_t first;          // the record at which area 1 begins
  uint32_t cutTo;        // the file's length when it ends inside a record; 0: whole
  uint32_t countedOnly;  // records counted but not selected
  // What the host says on stderr: nothing, the whole note, or kRefused for a
  // refused continuation.
  std::string note;
};

const char kRefused[] = "continuation";

Bytes layOut(const std::vector<Placed>& records, bool deleted, std::vector<uint32_t>* offsets) {
  FilesDat dat;
  offsets->clear();
  for (const Placed& p : records) {
    FileEntry e = entry("A.ZIP", p.flags, kAreaDownloadPriv, p.path);
    e.areaNumber = p.area;
    e.text1.assign(p.text1Length, 'x');
    if (deleted && p.processed) e.recordFlags |= D;
    offsets->push_back(dat.add(e));
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].continueTo >= 0) {
      dat.setContinuation((*offsets)[i], (*offsets)[static_cast<size_t>(records[i].continueTo)]);
    }
  }
  Bytes bytes = dat.bytes();
  return bytes;
}

std::vector<ScanCase> scanCases() {
  const Placed skipped = {1, S, 0, 4, false, ""};
  // With the name A.ZIP: a path of 79 characters, and one of 80.
  Placed longDir = here();
  longDir.path = "C:\\" + std::string(70, 'D') + "\\";
  Placed tooLongDir = notReached();
  tooLongDir.path = "C:\\" + std::string(71, 'D') + "\\";
  std::vector<ScanCase> cases = {
      {"a record cut at the chunk end is read again at the next chunk's start",
       {here(2000 - kBare), here(100), here()},
       0,
       0,
       0,
       ""},
      {"a fixed part cut at the chunk end", {here(2010 - kBare), here()}, 0, 0, 0, ""},
      {"a record ending at the chunk end, and one right behind it",
       {here(2048 - 2 * kBare), here(), here()},
       0,
       0,
       0,
       ""},
      {"a record longer than the buffer is passed over",
       {here(), notReached(1, -1, 3000), here()},
       0,
       0,
       0,
       ""},
      // The file ends 300 bytes into the third record.
      {"a record the file ends in ends the area, a continuation pending",
       {here(0, 1), here(), notReached(1, -1, 500)},
       0,
       2 * kBare + 300,
       0,
       ""},
      {"a passed-over record is not counted; its continuation is followed",
       {here(), skipped, notReached(2), notReached(), here()},
       0,
       0,
       0,
       ""},
      {"a record of another area leads on with its own continuation",
       {here(), notReached(2, 3), notReached(), here(), here()},
       0,
       0,
       0,
       ""},
      {"continuations to the first record or before it are not followed",
       {notReached(), here(0, 0), here(0, 1), notReached(2)},
       1,
       0,
       0,
       ""},
      {"a path of 79 characters is used, one of 80 passed over with a note",
       {longDir, here(), tooLongDir},
       0,
       0,
       1,
       "Area 1: A.ZIP passed over: its path is longer than 79 characters.\n"},
      // Record 2 leads to record 4, record 4 back to record 2.
      {"a two-offset cycle",
       {here(), notReached(2, 2), here(), notReached(2, 4), here(), notReached(2, 2)},
       0,
       0,
       0,
       kRefused},
      {"a continuation into the middle of the first run",
       {here(), here(), here(), notReached(2, 1)},
       0,
       0,
       0,
       kRefused},
  };
  // 300 runs of one record, each ended by a record of area 2 that leads on
  // to the next run: 256 stretches are scanned, the 256th continuation is
  // refused.
  ScanCase chain = {
      "a chain of 300 continuations stops after 256 stretches", {}, 0, 0, 0, kRefused};
  for (int i = 0; i < 300; ++i) {
    chain.records.push_back(i < 256 ? here() : notReached());
    chain.records.push_back(notReached(2, i < 299 ? 2 * i + 2 : -1));
  }
  cases.push_back(chain);
  return cases;
}

// The scan with 2048-byte chunks (/B1), quiet, each case over its own
// FILESBBS.DAT: the records processed are marked deleted and counted once,
// every other byte stays.
TEST_F(RecordScanHostTest, ChunksAndContinuationsReachEachRecordOnce) {
  for (const ScanCase& c : scanCases()) {
    SCOPED_TRACE(c.why);
    std::vector<uint32_t> offsets;
    Bytes dat = layOut(c.records, false, &offsets);
    Bytes expected = layOut(c.records, true, &offsets);
    if (c.cutTo > 0) {
      dat.resize(c.cutTo);
      expected.resize(c.cutTo);
    }
    uint32_t processed = 0;
    for (const Placed& p : c.records) processed += p.processed ? 1 : 0;
    kade.writeRecords({{1, offsets[c.first]}}, dat);
    Totals totals;
    totals.accepted = processed;
    totals.filesProcessed = processed + c.countedOnly;
    totals.areasProcessed = 1;
    totals.totalAreasFound = 1;
    RunResult result = kade.run({"A.ZIP", "/D", "1", "/B1", "/Q"});
    EXPECT_EQ(result.out,
              kade.runStart() + "\nDeleting A.ZIP in Area 1.\n\nProcessing Area:   N/A " +
                  areaMark(1) + " \b\n" + kade.finishWith(11, totals, kConvenienceAdvice));
    EXPECT_EQ(result.exitCode, 11);
    if (c.note == kRefused) {
      EXPECT_NE(result.err.find(kRefused), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, c.note);
    }
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), expected));
  }
}

}  // namespace
}  // namespace kadetest
