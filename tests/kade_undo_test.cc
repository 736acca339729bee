// kade-undo end to end: journaled runs of kade over a scratch database, then
// kade-undo over their journal, with its exact output, exit code and the
// database's bytes afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/undo_journal.h"
#include "tests/program_runner.h"
#include "tools/fixture_builder.h"

namespace kadetest {
namespace {

using fixture::Bytes;
using fixture::FilesDat;

class KadeUndoTest : public HostBuildTest {
 protected:
  KadeUndoTest() : journal(kade.scratch().hostPath("kade.undo")) {
    kade.setEnv("KADE_UNDO", journal);
  }

  // Three areas of two records each, F1.ZIP and F2.ZIP, and one X.TXT.
  void writeAreas() {
    FilesDat dat;
    std::vector<AreaStart> index;
    for (uint16_t area = 1; area <= 3; ++area) {
      uint32_t first = dat.add(areaFileEntry(area, "F1.ZIP"));
      offsets.push_back(first);
      offsets.push_back(dat.add(areaFileEntry(area, "F2.ZIP")));
      dat.add(areaFileEntry(area, "X.TXT"));
      index.push_back({area, first});
    }
    kade.writeRecords(index, dat.bytes());
    original = kade.readDbFile("FILESBBS.DAT");
  }

  void runKade(const std::vector<std::string>& args, int code) {
    RunResult result = kade.run(args);
    ASSERT_EQ(result.exitCode, code) << result.out << result.err;
    ASSERT_EQ(result.err, "");
  }

  RunResult runUndo(const std::vector<std::string>& args) {
    RunRequest request;
    request.executable = KADE_UNDO_EXE;
    request.args = args;
    request.environment = kade.environment();
    request.workingDir = kade.scratch().hostPath("RUN");
    return runProgram(request);
  }

  std::vector<JournalRun> runs() const {
    Bytes bytes = fixture::readFile(journal);
    std::vector<JournalRun> decoded;
    JournalDamage damage;
    EXPECT_TRUE(decodeJournal(bytes.data(), bytes.size(), &decoded, &damage));
    return decoded;
  }

  static std::string shownTime(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm utc = {};
    gmtime_r(&t, &utc);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
  }

  // The first two lines of kade-undo's report on run n of count.
  std::string runLines(size_t n, size_t count, const std::string& commandTail) const {
    return "Run " + std::to_string(n) + " of " + std::to_string(count) + ", " +
           shownTime(runs()[n - 1].header.openedAt) + ": " + KADE_HOST_EXE + " " + commandTail +
           "\nDatabase " + databasePath() + "\n";
  }

  std::string databasePath() const {
    return std::filesystem::canonical(kade.scratch().hostPath("DB/FILESBBS.DAT")).string();
  }

  const std::string journal;
  std::vector<uint32_t> offsets;  // F1.ZIP and F2.ZIP of areas 1 to 3
  Bytes original;
};

std::string line(const char* what, uint32_t offset, const std::string& names) {
  return std::string(what) + "offset " + std::to_string(offset) + ": " + names + "\n";
}

// A wildcard rename over every area, checked and then given back: the
// database is the same byte for byte.
TEST_F(KadeUndoTest, WildcardRenameOverSeveralAreasIsGivenBackByteForByte) {
  writeAreas();
  runKade({"F*.ZIP", "G*.ZIP", "/A"}, 10);
  Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  ASSERT_FALSE(sameBytes(renamed, original));

  std::string check = runLines(1, 1, "'F*.ZIP' 'G*.ZIP' /A");
  std::string restore = check;
  for (size_t i = offsets.size(); i > 0; --i) {
    std::string names = i % 2 == 1 ? "G1.ZIP back to F1.ZIP" : "G2.ZIP back to F2.ZIP";
    check += line("Would restore ", offsets[i - 1], names);
    restore += line("Restored      ", offsets[i - 1], names);
  }
  check +=
      "6 records would be restored, 0 unchanged, 0 conflicts, 0 erased files lost; nothing was "
      "written.\n";
  restore +=
      "6 records restored, 0 unchanged, 0 conflicts, 0 erased files lost.\n"
      "Run TIRVA to update the files index.\n";

  RunResult checked = runUndo({"--check", journal});
  EXPECT_EQ(checked.out, check);
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));

  RunResult restored = runUndo({journal});
  EXPECT_EQ(restored.out, restore);
  EXPECT_EQ(restored.exitCode, 0);
  EXPECT_EQ(restored.err, "");
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// A record changed after the run is reported and kept; the others come back.
// Records added since (a longer database) are no reason to refuse.
TEST_F(KadeUndoTest, RecordChangedAfterTheRunIsAConflictAndKept) {
  writeAreas();
  runKade({"F*.ZIP", "G*.ZIP", "2"}, 10);
  Bytes changed = kade.readDbFile("FILESBBS.DAT");
  fixture::put32(&changed, offsets[3] + fixture::kDatFileSizeAt, 12345);
  FilesDat added;
  added.add(areaFileEntry(4, "NEW.ZIP"));
  changed.insert(changed.end(), added.bytes().begin(), added.bytes().end());
  kade.writeDbFile("FILESBBS.DAT", changed);

  RunResult result = runUndo({journal});
  EXPECT_EQ(result.out, runLines(1, 1, "'F*.ZIP' 'G*.ZIP' 2") +
                            line("Conflict      ", offsets[3],
                                 "G2.ZIP has changed since the run; kept as it is") +
                            line("Restored      ", offsets[2], "G1.ZIP back to F1.ZIP") +
                            "1 record restored, 0 unchanged, 1 conflict, 0 erased files lost.\n"
                            "Run TIRVA to update the files index.\n");
  EXPECT_EQ(result.exitCode, 4);
  Bytes expected = original;
  Bytes kept = fixture::fixedPartAt(changed, offsets[3]);
  std::copy(kept.begin(), kept.end(), expected.begin() + offsets[3]);
  expected.insert(expected.end(), added.bytes().begin(), added.bytes().end());
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), expected));
}

// The records of a /D! run come back; the erased files are listed as lost,
// the file whose erase was refused is not.
TEST_F(KadeUndoTest, KillRunRestoresTheRecordsAndListsTheErasedFiles) {
  FilesDat dat;
  uint32_t a = dat.add(areaFileEntry(1, "A.ZIP"));
  uint32_t b = dat.add(areaFileEntry(1, "B.ZIP"));
  kade.writeRecords({{1, a}}, dat.bytes());
  kade.placeFile("FILES/A.ZIP", "a");
  kade.placeFile("FILES/B.ZIP", "b", true);
  Bytes before = kade.readDbFile("FILESBBS.DAT");
  runKade({"*.ZIP", "/D!", "1"}, 11);

  std::string files = std::filesystem::canonical(kade.scratch().hostPath("FILES")).string();
  RunResult result = runUndo({journal});
  EXPECT_EQ(result.out, runLines(1, 1, "'*.ZIP' '/D!' 1") + line("Restored      ", b, "B.ZIP") +
                            line("Restored      ", a, "A.ZIP") + "Erased        " + files +
                            "/A.ZIP: cannot be brought back\n" +
                            "2 records restored, 0 unchanged, 0 conflicts, 1 erased file lost.\n"
                            "Run TIRVA to update the files index.\n");
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), before));
}

// Two runs in one journal: --list shows them, the last is undone by
// default, --run picks the earlier one.
TEST_F(KadeUndoTest, ListAndEarlierRunsOfOneJournal) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  runKade({"G1.ZIP", "H1.ZIP", "1"}, 10);
  std::vector<JournalRun> both = runs();
  ASSERT_EQ(both.size(), 2u);
  uint32_t length = static_cast<uint32_t>(original.size());

  RunResult list = runUndo({"--list", journal});
  EXPECT_EQ(list.out, "Run 1: " + shownTime(both[0].header.openedAt) +
                          ", 1 record, 0 erased files\n  " + KADE_HOST_EXE +
                          " F1.ZIP G1.ZIP 1\n  " + databasePath() + " (" + std::to_string(length) +
                          " bytes)\n" + "Run 2: " + shownTime(both[1].header.openedAt) +
                          ", 1 record, 0 erased files\n  " + KADE_HOST_EXE +
                          " G1.ZIP H1.ZIP 1\n  " + databasePath() + " (" + std::to_string(length) +
                          " bytes)\n");
  EXPECT_EQ(list.exitCode, 0);

  RunResult third = runUndo({"--run", "3", journal});
  EXPECT_EQ(third.out, "kade-undo: the journal " + journal + " holds 2 runs, no run 3.\n");
  EXPECT_EQ(third.exitCode, 1);

  EXPECT_EQ(runUndo({journal}).exitCode, 0);
  RunResult first = runUndo({"--run", "1", journal});
  EXPECT_EQ(first.out, runLines(1, 2, "F1.ZIP G1.ZIP 1") +
                           line("Restored      ", offsets[0], "G1.ZIP back to F1.ZIP") +
                           "1 record restored, 0 unchanged, 0 conflicts, 0 erased files lost.\n"
                           "Run TIRVA to update the files index.\n");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// Every refusal writes nothing.
TEST_F(KadeUndoTest, RefusalsWriteNothing) {
  writeAreas();
  runKade({"F*.ZIP", "G*.ZIP", "/A"}, 10);
  Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  Bytes journalBytes = fixture::readFile(journal);
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  const std::string head = runLines(1, 1, "'F*.ZIP' 'G*.ZIP' /A");
  const size_t lastEntry = journalBytes.size() - kJournalRecordEntrySize;
  {
    SCOPED_TRACE("a journal cut in the middle of its last entry");
    fixture::writeFile(journal, Bytes(journalBytes.begin(), journalBytes.end() - 60));
    RunResult result = runUndo({journal});
    EXPECT_EQ(result.out, "kade-undo: the journal " + journal + " is damaged at offset " +
                              std::to_string(lastEntry) +
                              ": a record entry cut short; nothing was written.\n");
    EXPECT_EQ(result.exitCode, 2);
    fixture::writeFile(journal, journalBytes);
  }
  {
    SCOPED_TRACE("the task is active");
    kade.scratch().write("DB/ACTIVE00.DAT", "");
    RunResult result = runUndo({journal});
    EXPECT_EQ(result.out, head + "\nTask Currently Active!  Aborting.\n");
    EXPECT_EQ(result.exitCode, 3);
    unlink(kade.scratch().hostPath("DB/ACTIVE00.DAT").c_str());
  }
  {
    SCOPED_TRACE("a database shorter than at the run");
    Bytes shorter(renamed.begin(), renamed.end() - 1);
    kade.writeDbFile("FILESBBS.DAT", shorter);
    RunResult result = runUndo({journal});
    EXPECT_EQ(result.out, head + "kade-undo: the database is " + std::to_string(shorter.size()) +
                              " bytes, shorter than the " + std::to_string(renamed.size()) +
                              " it had at the run: records may have been removed; nothing was "
                              "restored.\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), shorter));
    kade.writeDbFile("FILESBBS.DAT", renamed);
  }
  {
    SCOPED_TRACE("a database held by another writer");
    int held = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    RunResult result = runUndo({journal});
    close(held);
    std::string markers;
    for (int i = 0; i < 4; ++i) markers += "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";
    EXPECT_EQ(result.out,
              head + markers + "\nCould NOT Open " + databasePath() +
                  " \nkade-undo: the database cannot be opened (missing, read-only or held by "
                  "another program); "
                  "nothing was restored.\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  {
    SCOPED_TRACE("no database");
    std::string away = dat + ".away";
    ASSERT_EQ(rename(dat.c_str(), away.c_str()), 0);
    RunResult result = runUndo({journal});
    ASSERT_EQ(rename(away.c_str(), dat.c_str()), 0);
    EXPECT_EQ(result.out, head + "\nCould NOT Open " + databasePath() +
                              " \nkade-undo: the database cannot be opened (missing, read-only or "
                              "held by another program); nothing was restored.\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  {
    SCOPED_TRACE("no journal");
    RunResult result = runUndo({journal + ".none"});
    EXPECT_EQ(result.out, "kade-undo: the journal " + journal +
                              ".none cannot be found: No such file or directory\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));
}

}  // namespace
}  // namespace kadetest
