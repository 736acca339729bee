// kade-undo end to end: journaled runs of kade over a scratch database, then
// kade-undo over their journal, with its exact output, exit code and the
// database's bytes afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "safety/undo_journal.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FilesDat;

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

  // kade-undo over args; fileSizeLimit as in RunRequest.
  RunResult runUndo(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0) {
    RunRequest request;
    request.fileSizeLimit = fileSizeLimit;
    request.executable = KADE_UNDO_EXE;
    request.args = args;
    request.environment = kade.environment();
    request.workingDir = kade.scratch().hostPath("RUN");
    return runProgram(request);
  }

  std::vector<JournalRun> runs() const {
    Bytes bytes = dbwriter::readFile(journal);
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
  dbwriter::put32(&changed, offsets[3] + dbwriter::kDatFileSizeAt, 12345);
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
  Bytes kept = dbwriter::fixedPartAt(changed, offsets[3]);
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
                            "Erased        " + files + "/A.ZIP: cannot be brought back\n" +
                            line("Restored      ", a, "A.ZIP") +
                            "2 records restored, 0 unchanged, 0 conflicts, 1 erased file lost.\n"
                            "Run TIRVA to update the files index.\n");
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), before));
}

// Two runs in one journal: --list shows them, the last is undone by
// default, --run picks the earlier one; an undone run is marked and never
// given back twice.
TEST_F(KadeUndoTest, ListAndEarlierRunsOfOneJournal) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  runKade({"G1.ZIP", "H1.ZIP", "1"}, 10);
  std::vector<JournalRun> both = runs();
  ASSERT_EQ(both.size(), 2u);
  uint32_t length = static_cast<uint32_t>(original.size());
  auto listed = [&](size_t n, const std::string& tail, const std::string& state) {
    return "Run " + std::to_string(n) + ": " + shownTime(both[n - 1].header.openedAt) +
           ", 1 record, 0 erased files lost, " + state + "\n  " + KADE_HOST_EXE + " " + tail +
           "\n  " + databasePath() + " (" + std::to_string(length) + " bytes)\n";
  };

  RunResult list = runUndo({"--list", journal});
  EXPECT_EQ(list.out, listed(1, "F1.ZIP G1.ZIP 1", "open") + listed(2, "G1.ZIP H1.ZIP 1", "open"));
  EXPECT_EQ(list.exitCode, 0);

  RunResult third = runUndo({"--run", "3", journal});
  EXPECT_EQ(third.err, "kade-undo: the journal " + journal + " holds 2 runs, no run 3.\n");
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.exitCode, 1);

  EXPECT_EQ(runUndo({journal}).exitCode, 0);
  RunResult first = runUndo({"--run", "1", journal});
  EXPECT_EQ(first.out, runLines(1, 2, "F1.ZIP G1.ZIP 1") +
                           line("Restored      ", offsets[0], "G1.ZIP back to F1.ZIP") +
                           "1 record restored, 0 unchanged, 0 conflicts, 0 erased files lost.\n"
                           "Run TIRVA to update the files index.\n");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));

  std::vector<JournalRun> marked = runs();
  ASSERT_EQ(marked[0].marks.size(), 1u);
  ASSERT_EQ(marked[1].marks.size(), 1u);
  std::string undone1 = "undone " + shownTime(marked[0].marks[0].undoneAt);
  std::string undone2 = "undone " + shownTime(marked[1].marks[0].undoneAt);
  EXPECT_EQ(runUndo({"--list", journal}).out,
            listed(1, "F1.ZIP G1.ZIP 1", undone1) + listed(2, "G1.ZIP H1.ZIP 1", undone2));
  RunResult again = runUndo({journal});
  EXPECT_EQ(again.err, "kade-undo: the journal " + journal +
                           " holds no run that changed something and is not undone; nothing was "
                           "written.\n");
  EXPECT_EQ(again.exitCode, 1);
  RunResult named = runUndo({"--run", "1", journal});
  EXPECT_EQ(named.err, "kade-undo: run 1 of the journal " + journal + " was undone at " +
                           shownTime(marked[0].marks[0].undoneAt) + "; nothing was written.\n");
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// A delete and then an undelete of the same record, each given back once:
// the record holds what it held before both, and a third undo is refused
// instead of deleting it again.
TEST_F(KadeUndoTest, ARunUndoneIsNeverAppliedAgain) {
  writeAreas();
  runKade({"F1.ZIP", "/D", "1"}, 11);
  runKade({"F1.ZIP", "/DU", "1"}, 11);
  EXPECT_EQ(runUndo({journal}).exitCode, 0);
  EXPECT_EQ(runUndo({"--run", "1", journal}).exitCode, 0);
  RunResult third = runUndo({journal});
  EXPECT_EQ(third.exitCode, 1);
  EXPECT_EQ(third.out, "");
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// A run that changed nothing (a nightly clean with nothing to clean) is
// listed as such and passed over by the default choice.
TEST_F(KadeUndoTest, ARunWithoutChangesIsPassedOver) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  runKade({"*.ZIP", "/C", "2"}, 0);
  RunResult list = runUndo({"--list", journal});
  EXPECT_NE(list.out.find(", 0 records, 0 erased files lost, no changes\n"), std::string::npos)
      << list.out;
  RunResult result = runUndo({journal});
  EXPECT_EQ(result.out.substr(0, 11), "Run 1 of 2,");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// The erase of a symbolic link: the link is reported lost (not made again),
// and --list, --check and the restore give the same counts; a file that is
// there again is not lost.
TEST_F(KadeUndoTest, AnErasedLinkIsReportedLostAndEveryCountAgrees) {
  FilesDat dat;
  uint32_t a = dat.add(areaFileEntry(1, "L.ZIP"));
  uint32_t b = dat.add(areaFileEntry(1, "M.ZIP"));
  kade.writeRecords({{1, a}}, dat.bytes());
  kade.placeFile("STORE/L.ZIP", "l");
  kade.placeFile("FILES/M.ZIP", "m");
  std::string link = kade.scratch().hostPath("FILES/L.ZIP");
  ASSERT_EQ(symlink("../STORE/L.ZIP", link.c_str()), 0);
  runKade({"*.ZIP", "/D!", "1"}, 11);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  kade.placeFile("FILES/M.ZIP", "m again");

  std::string files = std::filesystem::canonical(kade.scratch().hostPath("FILES")).string();
  RunResult list = runUndo({"--list", journal});
  EXPECT_NE(list.out.find(", 2 records, 1 erased file lost, open\n"), std::string::npos)
      << list.out;
  std::string lost = "Erased        " + files +
                     "/L.ZIP (a symbolic link to ../STORE/L.ZIP): cannot be brought back\n";
  RunResult check = runUndo({"--check", journal});
  EXPECT_NE(check.out.find(lost), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("2 records would be restored, 0 unchanged, 0 conflicts, 1 erased file "
                           "lost; nothing was written.\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.exitCode, 4);
  RunResult restore = runUndo({journal});
  EXPECT_EQ(restore.out, runLines(1, 1, "'*.ZIP' '/D!' 1") + line("Restored      ", b, "M.ZIP") +
                             lost + line("Restored      ", a, "L.ZIP") +
                             "2 records restored, 0 unchanged, 0 conflicts, 1 erased file lost.\n"
                             "Run TIRVA to update the files index.\n");
  EXPECT_EQ(restore.exitCode, 4);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// The task-active marker that the run checked is checked again, with OPUS
// unset too; a version-1 journal, which does not name it, says on stderr
// that the check is skipped.
TEST_F(KadeUndoTest, TheRunsOwnTaskMarkerIsCheckedWithoutOpus) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  kade.unsetEnv("OPUS");
  kade.scratch().write("DB/ACTIVE00.DAT", "");
  std::string marker =
      std::filesystem::canonical(kade.scratch().hostPath("DB")).string() + "/ACTIVE00.DAT";
  RunResult active = runUndo({journal});
  EXPECT_EQ(active.err,
            "kade-undo: the Opus task is active (" + marker + " exists); nothing was written.\n");
  EXPECT_EQ(active.exitCode, 3);
  unlink(kade.scratch().hostPath("DB/ACTIVE00.DAT").c_str());

  // The same run written as version 1 (no marker path).
  JournalRun run = runs()[0];
  run.header.version = 1;
  Bytes old = encodeJournalRunHeader(run.header);
  Bytes entry(kJournalRecordEntrySize);
  encodeJournalRecordEntry(entry.data(), run.entries[0].recordOffset, run.entries[0].before,
                           run.entries[0].after);
  old.insert(old.end(), entry.begin(), entry.end());
  dbwriter::writeFile(journal, old);
  RunResult result = runUndo({journal});
  EXPECT_EQ(result.err,
            "kade-undo: the run does not say which task-active marker it checked, and OPUS is not "
            "set: the task check is skipped.\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// --help (-h) and --version on stdout with exit status 0; -- ends the options;
// a wrong command line gives the usage on stderr and 1.
TEST_F(KadeUndoTest, CommandLineConventions) {
  RunResult help = runUndo({"--help"});
  EXPECT_EQ(help.out.substr(0, 40), "Usage: kade-undo [--check] [--run N] [--");
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.exitCode, 0);
  RunResult shortHelp = runUndo({"-h"});
  EXPECT_EQ(shortHelp.out, help.out);
  EXPECT_EQ(shortHelp.exitCode, 0);
  RunResult version = runUndo({"--version"});
  EXPECT_EQ(version.out, "kade-undo (kade) 1.05\n");
  EXPECT_EQ(version.exitCode, 0);
  RunResult wrong = runUndo({"--frobnicate", journal});
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, help.out);
  EXPECT_EQ(wrong.exitCode, 1);

  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  std::string dashed = kade.scratch().hostPath("RUN/--list");
  ASSERT_EQ(rename(journal.c_str(), dashed.c_str()), 0);
  RunResult ended = runUndo({"--", "--list"});
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// Every refusal writes nothing, and --check gives the restore's own exit
// status for each: it opens and locks the journal and the database as the
// restore does.
TEST_F(KadeUndoTest, RefusalsWriteNothing) {
  writeAreas();
  runKade({"F*.ZIP", "G*.ZIP", "/A"}, 10);
  Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  Bytes journalBytes = dbwriter::readFile(journal);
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  const std::string head = runLines(1, 1, "'F*.ZIP' 'G*.ZIP' /A");
  const size_t lastEntry = journalBytes.size() - kJournalRecordEntrySize;
  struct Refusal {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
    std::string out;
    std::string err;
    int code;
  };
  int held = -1;
  std::string markers;
  for (int i = 0; i < 4; ++i) markers += "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";
  const std::string notOpened =
      "\nCould NOT Open " + databasePath() +
      " \nkade-undo: the database cannot be opened for writing (missing, read-only or held by "
      "another program); nothing was restored.\n";
  std::string away = dat + ".away";
  const Refusal refusals[] = {
      {"a journal cut in the middle of its last entry",
       [&] { dbwriter::writeFile(journal, Bytes(journalBytes.begin(), journalBytes.end() - 60)); },
       [&] { dbwriter::writeFile(journal, journalBytes); }, "",
       "kade-undo: the journal " + journal + " is damaged at offset " + std::to_string(lastEntry) +
           ": a record entry cut short; nothing was written.\n",
       2},
      {"the task is active", [&] { kade.scratch().write("DB/ACTIVE00.DAT", ""); },
       [&] { unlink(kade.scratch().hostPath("DB/ACTIVE00.DAT").c_str()); }, head,
       "kade-undo: the Opus task is active (" +
           std::filesystem::canonical(kade.scratch().hostPath("DB")).string() +
           "/ACTIVE00.DAT exists); nothing was written.\n",
       3},
      {"a database shorter than at the run",
       [&] { kade.writeDbFile("FILESBBS.DAT", Bytes(renamed.begin(), renamed.end() - 1)); },
       [&] { kade.writeDbFile("FILESBBS.DAT", renamed); }, head,
       "kade-undo: the database is " + std::to_string(renamed.size() - 1) +
           " bytes, shorter than the " + std::to_string(renamed.size()) +
           " it had at the run: records may have been removed; nothing was restored.\n",
       1},
      {"a database held by another writer",
       [&] {
         held = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
       },
       [&] { close(held); }, head, markers + notOpened, 1},
      {"a read-only database", [&] { ASSERT_EQ(chmod(dat.c_str(), 0444), 0); },
       [&] { ASSERT_EQ(chmod(dat.c_str(), 0644), 0); }, head, markers + notOpened, 1},
      {"no database", [&] { ASSERT_EQ(rename(dat.c_str(), away.c_str()), 0); },
       [&] { ASSERT_EQ(rename(away.c_str(), dat.c_str()), 0); }, head, notOpened, 1},
      {"a journal that another run is writing",
       [&] {
         held = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
       },
       [&] { close(held); }, "",
       "kade-undo: the journal " + journal + ": another run is writing it; nothing was written.\n",
       1},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    refusal.make();
    for (const char* mode : {"--check", ""}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args = {journal};
      if (*mode != '\0') args.insert(args.begin(), mode);
      RunResult result = runUndo(args);
      EXPECT_EQ(result.out, refusal.out);
      EXPECT_EQ(result.err, refusal.err);
      EXPECT_EQ(result.exitCode, refusal.code);
    }
    refusal.undo();
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));
    EXPECT_TRUE(sameBytes(dbwriter::readFile(journal), journalBytes));
  }
  {
    SCOPED_TRACE("no journal");
    RunResult result = runUndo({journal + ".none"});
    EXPECT_EQ(result.err, "kade-undo: the journal " + journal +
                              ".none cannot be found: No such file or directory\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  {
    SCOPED_TRACE("a journal that cannot take its undo mark");
    RunResult result = runUndo({journal}, journalBytes.size() + 1);
    EXPECT_EQ(result.err, "kade-undo: the journal " + journal +
                              " cannot take its undo mark: File too large; nothing was written.\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));
  EXPECT_TRUE(sameBytes(dbwriter::readFile(journal), journalBytes));
}

}  // namespace
}  // namespace kadetest
