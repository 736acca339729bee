// kade-undo end to end: journaled runs of kade over a scratch database, then
// kade-undo over their journal, with its exact output, exit code and the
// database's bytes afterwards.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/version.h"
#include "safety/undo_journal.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FilesDat;

class KadeUndoTest : public HostBuildTest {
 protected:
  // The journal path is built from kade's scratch directory, so kade has to exist first; it comes
  // from the base class, which is constructed before this member. Setting KADE_UNDO here puts it
  // in place before a test can start a run.
  KadeUndoTest() : journal(kade.scratch().hostPath("kade.undo")) {
    kade.setEnv("KADE_UNDO", journal);
  }

  // Three areas of two records each, F1.ZIP and F2.ZIP, and one X.TXT.
  void writeAreas() {
    FilesDat dat;
    // Each index entry pairs an area with the offset of its first record. X.TXT gets no entry in
    // offsets, because the wildcard renames do not match it; offsets therefore alternates F1, F2
    // by area, and offsets[3] is F2.ZIP of area 2.
    std::vector<AreaStart> index;
    for (uint16_t area = 1; area <= 3; ++area) {
      uint32_t first = dat.add(areaFileEntry(area, "F1.ZIP"));
      offsets.push_back(first);
      offsets.push_back(dat.add(areaFileEntry(area, "F2.ZIP")));
      dat.add(areaFileEntry(area, "X.TXT"));
      index.push_back({area, first});
    }
    kade.writeRecords(index, dat.bytes());
    // Read back from the scratch database, so later comparisons are between file contents and file
    // contents.
    original = kade.readDbFile("FILESBBS.DAT");
  }

  // A failed ASSERT here leaves only this helper, not the calling test, which goes on and may fail
  // again further down. In these tests a rename is expected to exit with 10, a delete, undelete or
  // kill with 11, and a clean that finds nothing with 0.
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
    // The same environment as kade's, so that a variable removed with kade.unsetEnv is missing for
    // kade-undo as well.
    request.environment = kade.environment();
    // A relative journal name is looked up from here; CommandLineConventions relies on that when
    // it moves the journal into RUN.
    request.workingDir = kade.scratch().hostPath("RUN");
    return runProgram(request);
  }

  std::vector<JournalRun> runs() const {
    Bytes bytes = dbwriter::readFile(journal);
    std::vector<JournalRun> decoded;
    JournalDamage damage;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the caller gets whatever was decoded, so it should check the size
    // before it indexes.
    EXPECT_TRUE(decodeJournal(bytes.data(), bytes.size(), &decoded, &damage));
    return decoded;
  }

  // Formats in UTC through gmtime_r, so the expected text does not depend on the time zone of the
  // machine that runs the test.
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
    // The run number n starts at 1 while the vector starts at 0. The journal is read anew at each
    // call, so it must be present and decodable at that moment.
    return "Run " + std::to_string(n) + " of " + std::to_string(count) + ", " +
           shownTime(runs()[n - 1].header.openedAt) + ": " + KADE_HOST_EXE + " " + commandTail +
           "\nDatabase " + databasePath() + "\n";
  }

  std::string databasePath() const {
    // canonical resolves symbolic links and throws when the file does not exist, so call this only
    // while the database is in its place.
    return std::filesystem::canonical(kade.scratch().hostPath("DB/FILESBBS.DAT")).string();
  }

  // kade over args with the fixture's environment; fileSizeLimit as in
  // RunRequest.
  RunResult runLimited(const std::vector<std::string>& args, uint64_t fileSizeLimit) {
    RunRequest request;
    request.fileSizeLimit = fileSizeLimit;
    request.executable = KADE_HOST_EXE;
    request.args = args;
    request.environment = kade.environment();
    request.workingDir = kade.scratch().hostPath("RUN");
    return runProgram(request);
  }

  // Areas 1 to 4 of count records each, F<n>.ZIP: enough for many pages of
  // journal.
  void writeLargeAreas(int count) {
    FilesDat dat;
    std::vector<AreaStart> index;
    for (uint16_t area = 1; area <= 4; ++area) {
      uint32_t first = 0;
      for (int i = 0; i < count; ++i) {
        uint32_t at = dat.add(areaFileEntry(area, "F" + std::to_string(i) + ".ZIP"));
        if (i == 0) first = at;
      }
      index.push_back({area, first});
    }
    kade.writeRecords(index, dat.bytes());
    original = kade.readDbFile("FILESBBS.DAT");
  }

  // The bytes of runs as kade writes them: each header, its entries and end.
  static Bytes encodeRuns(const std::vector<JournalRun>& runs) {
    Bytes bytes;
    for (const JournalRun& run : runs) {
      size_t at = bytes.size();
      Bytes header = encodeJournalRunHeader(run.header);
      bytes.insert(bytes.end(), header.begin(), header.end());
      for (const JournalEntry& entry : run.entries) {
        Bytes block(kJournalRecordEntrySize);
        encodeJournalRecordEntry(block.data(), entry.recordOffset, entry.before, entry.after);
        bytes.insert(bytes.end(), block.begin(), block.end());
      }
      Bytes end(kJournalEndSize);
      encodeJournalEnd(end.data(), static_cast<uint32_t>(run.entries.size()),
                       journalCheckValue(bytes.data() + at, bytes.size() - at));
      bytes.insert(bytes.end(), end.begin(), end.end());
    }
    return bytes;
  }

  const std::string journal;
  std::vector<uint32_t> offsets;  // F1.ZIP and F2.ZIP of areas 1 to 3
  Bytes original;
};

// The caller pads what to 14 characters, as in "Would restore " and "Restored      ", which keeps
// the offsets of all report lines in one column.
std::string line(const char* what, uint32_t offset, const std::string& names) {
  return std::string(what) + "offset " + std::to_string(offset) + ": " + names + "\n";
}

// A wildcard rename over every area, checked and then given back: the
// database is the same byte for byte.
TEST_F(KadeUndoTest, WildcardRenameOverSeveralAreasIsGivenBackByteForByte) {
  writeAreas();
  runKade({"F*.ZIP", "G*.ZIP", "/A"}, 10);
  Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  // Without a real change here, the comparison with original at the end would pass even if
  // kade-undo did nothing.
  ASSERT_FALSE(sameBytes(renamed, original));

  std::string check = runLines(1, 1, "'F*.ZIP' 'G*.ZIP' /A");
  std::string restore = check;
  // The report runs from the last record changed to the first. With six offsets, i = 6 gives
  // offsets[5], an F2.ZIP, and i = 5 gives offsets[4], an F1.ZIP, so an odd i means F1. Counting
  // down to 1 and indexing with i - 1 keeps the unsigned counter from wrapping.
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

  // The check comes first on purpose: the plain restore after it finds the run still open only if
  // --check has left no undo mark in the journal.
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
  // Changes the size field of F2.ZIP in area 2, which the run has already renamed to G2.ZIP. The
  // record now differs from what the journal says the run left there.
  dbwriter::put32(&changed, offsets[3] + dbwriter::kDatFileSizeAt, 12345);
  FilesDat added;
  added.add(areaFileEntry(4, "NEW.ZIP"));
  // Appends the record of area 4 behind the existing ones, so the offsets in the journal still
  // point at the same records.
  changed.insert(changed.end(), added.bytes().begin(), added.bytes().end());
  kade.writeDbFile("FILESBBS.DAT", changed);

  RunResult result = runUndo({journal});
  // Backward order again: the conflict at offsets[3] is reported before the restored record at
  // offsets[2], which also shows that a conflict does not stop the records after it.
  EXPECT_EQ(result.out, runLines(1, 1, "'F*.ZIP' 'G*.ZIP' 2") +
                            line("Conflict      ", offsets[3],
                                 "G2.ZIP has changed since the run; kept as it is") +
                            line("Restored      ", offsets[2], "G1.ZIP back to F1.ZIP") +
                            "1 record restored, 0 unchanged, 1 conflict, 0 erased files lost.\n"
                            "Run TIRVA to update the files index.\n");
  // Exit status 4 means that the undo ran but something could not be given back, here the one
  // conflict.
  EXPECT_EQ(result.exitCode, 4);
  Bytes expected = original;
  // Only the conflicting record keeps its changed bytes, with the new name and the size 12345. The
  // rest of the old database has to equal original, followed by the added record.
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
  // The third argument sets this file up so that its erase is refused. B.ZIP thus stays on disk,
  // while its record is still changed by the run.
  kade.placeFile("FILES/B.ZIP", "b", true);
  Bytes before = kade.readDbFile("FILESBBS.DAT");
  runKade({"*.ZIP", "/D!", "1"}, 11);

  std::string files = std::filesystem::canonical(kade.scratch().hostPath("FILES")).string();
  RunResult result = runUndo({journal});
  // Read from the bottom up, these lines give the order of the run: the record of A.ZIP, the erase
  // of its file, then the record of B.ZIP.
  EXPECT_EQ(result.out, runLines(1, 1, "'*.ZIP' '/D!' 1") + line("Restored      ", b, "B.ZIP") +
                            "Erased        " + files + "/A.ZIP: cannot be brought back\n" +
                            line("Restored      ", a, "A.ZIP") +
                            "2 records restored, 0 unchanged, 0 conflicts, 1 erased file lost.\n"
                            "Run TIRVA to update the files index.\n");
  // Both records came back, yet the status is 4 and not 0, because one erased file is lost.
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), before));
}

// Two runs in one journal: --list shows them, the last is undone by
// default, --run picks the earlier one; an undone run is marked and never
// given back twice.
TEST_F(KadeUndoTest, ListAndEarlierRunsOfOneJournal) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  // The second run renames what the first one produced. Run 1 left G1.ZIP in the record, so it can
  // be given back without a conflict only after run 2 has turned H1.ZIP into G1.ZIP again.
  runKade({"G1.ZIP", "H1.ZIP", "1"}, 10);
  std::vector<JournalRun> both = runs();
  // Has to be an ASSERT, since the lambda below indexes both by run number.
  ASSERT_EQ(both.size(), 2u);
  // A rename overwrites the record in place, so the length listed for both runs is that of the
  // original database.
  uint32_t length = static_cast<uint32_t>(original.size());
  // Uses the opening times captured before any undo. Only the state passed in differs between the
  // listing before the undos and the one after them.
  auto listed = [&](size_t n, const std::string& tail, const std::string& state) {
    return "Run " + std::to_string(n) + ": " + shownTime(both[n - 1].header.openedAt) +
           ", 1 record, 0 erased files lost, " + state + "\n  " + KADE_HOST_EXE + " " + tail +
           "\n  " + databasePath() + " (" + std::to_string(length) + " bytes)\n";
  };

  RunResult list = runUndo({"--list", journal});
  EXPECT_EQ(list.out, listed(1, "F1.ZIP G1.ZIP 1", "open") + listed(2, "G1.ZIP H1.ZIP 1", "open"));
  EXPECT_EQ(list.exitCode, 0);

  // One past the last run: the number is refused with status 1 and nothing on stdout, not even the
  // two head lines.
  RunResult third = runUndo({"--run", "3", journal});
  EXPECT_EQ(third.err, "kade-undo: the journal " + journal + " holds 2 runs, no run 3.\n");
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.exitCode, 1);

  // With no --run this takes run 2, the last one open, and clears the way for run 1.
  EXPECT_EQ(runUndo({journal}).exitCode, 0);
  RunResult first = runUndo({"--run", "1", journal});
  EXPECT_EQ(first.out, runLines(1, 2, "F1.ZIP G1.ZIP 1") +
                           line("Restored      ", offsets[0], "G1.ZIP back to F1.ZIP") +
                           "1 record restored, 0 unchanged, 0 conflicts, 0 erased files lost.\n"
                           "Run TIRVA to update the files index.\n");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));

  // The journal has to be decoded again, because the marks were added to it by the two undos and
  // both was read before them.
  std::vector<JournalRun> marked = runs();
  ASSERT_EQ(marked[0].marks.size(), 1u);
  ASSERT_EQ(marked[1].marks.size(), 1u);
  std::string undone1 = "undone " + shownTime(marked[0].marks[0].undoneAt);
  std::string undone2 = "undone " + shownTime(marked[1].marks[0].undoneAt);
  EXPECT_EQ(runUndo({"--list", journal}).out,
            listed(1, "F1.ZIP G1.ZIP 1", undone1) + listed(2, "G1.ZIP H1.ZIP 1", undone2));
  // Both runs are marked by now, so the default choice finds none left and ends with 1 rather than
  // falling back on an undone run.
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
  // The undelete leaves the record as it was before the delete. After both undos the record
  // therefore looks just as run 2 left it, and its bytes alone would allow run 2 to be undone
  // again, which would delete the record. The undo mark is what prevents that.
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
  // Exits with 0 as nothing was changed, but still leaves a run in the journal, which is why the
  // report below counts two.
  runKade({"*.ZIP", "/C", "2"}, 0);
  RunResult list = runUndo({"--list", journal});
  EXPECT_NE(list.out.find(", 0 records, 0 erased files lost, no changes\n"), std::string::npos)
      << list.out;
  RunResult result = runUndo({journal});
  // The first 11 characters are exactly "Run 1 of 2,", enough to show which run was chosen without
  // repeating the whole report.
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
  // The link target is relative to FILES, where the link lies, and the report must show it as
  // written here, not resolved.
  ASSERT_EQ(symlink("../STORE/L.ZIP", link.c_str()), 0);
  runKade({"*.ZIP", "/D!", "1"}, 11);
  // symlink_status looks at the link itself. A check that follows links would also report a link
  // as missing when only its target is gone.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // M.ZIP was erased by the run as well. With a file of that name there again it no longer counts
  // as lost, whatever its content, so the listing below says 1 and not 2.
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
  // --check already returns the 4 that the restore returns below, although it writes nothing.
  EXPECT_EQ(check.exitCode, 4);
  RunResult restore = runUndo({journal});
  EXPECT_EQ(restore.out, runLines(1, 1, "'*.ZIP' '/D!' 1") + line("Restored      ", b, "M.ZIP") +
                             lost + line("Restored      ", a, "L.ZIP") +
                             "2 records restored, 0 unchanged, 0 conflicts, 1 erased file lost.\n"
                             "Run TIRVA to update the files index.\n");
  EXPECT_EQ(restore.exitCode, 4);
  // The record of L.ZIP is back, but the link must not have been made again.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// The task-active marker that the run checked is checked again, with OPUS
// unset too; a version-1 journal, which does not name it, says on stderr
// that the check is skipped.
TEST_F(KadeUndoTest, TheRunsOwnTaskMarkerIsCheckedWithoutOpus) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  // With OPUS gone, kade-undo can find the marker only through the path that the run stored in its
  // journal.
  kade.unsetEnv("OPUS");
  kade.scratch().write("DB/ACTIVE00.DAT", "");
  std::string marker =
      std::filesystem::canonical(kade.scratch().hostPath("DB")).string() + "/ACTIVE00.DAT";
  RunResult active = runUndo({journal});
  EXPECT_EQ(active.err,
            "kade-undo: the Opus task is active (" + marker + " exists); nothing was written.\n");
  EXPECT_EQ(active.exitCode, 3);
  // The marker has to go before the second half, which expects the restore to go through.
  unlink(kade.scratch().hostPath("DB/ACTIVE00.DAT").c_str());

  // The same run written as version 1 (no marker path).
  JournalRun run = runs()[0];
  // Version 1 has no place for the marker path, so encoding the same header again drops it. One
  // entry is enough to rebuild the run, since it changed a single record. The refusal above added
  // no undo mark, so the run is still open.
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
  // The skipped check is only a notice: the restore still takes place and ends with 0.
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
  EXPECT_EQ(version.out, std::string("kade-undo (kade) ") + kProgramVersion + "\n");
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
  const size_t lastEntry = journalBytes.size() - kJournalEndSize - kJournalRecordEntrySize;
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
      {"a whole entry whose check value is wrong",
       [&] {
         Bytes flipped = journalBytes;
         flipped[lastEntry + 40] ^= 0x01;
         dbwriter::writeFile(journal, flipped);
       },
       [&] { dbwriter::writeFile(journal, journalBytes); }, "",
       "kade-undo: the journal " + journal + " is damaged at offset " + std::to_string(lastEntry) +
           ": a record entry whose check value does not match; nothing was written.\n",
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
      {"a database held open by another writer, without a lock",
       [&] {
         held = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(held, 0);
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
  for (const char* mode : {"--check", ""}) {
    SCOPED_TRACE(std::string("a file-size limit below the records ") + mode);
    std::vector<std::string> args = {journal};
    if (*mode != '\0') args.insert(args.begin(), mode);
    RunResult result = runUndo(args, 100);
    EXPECT_EQ(result.err, "kade-undo: the database cannot be written up to offset " +
                              std::to_string(offsets.back() + 64) +
                              ": File too large (the file-size limit is 100 bytes); nothing was "
                              "restored.\n");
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

// Starts kade over args in the fixture's environment without waiting for it.
pid_t startKade(ProgramFixture& kade, const std::vector<std::string>& args) {
  std::vector<std::string> words = {KADE_HOST_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> entries;
  for (const auto& entry : kade.environment()) entries.push_back(entry.first + "=" + entry.second);
  std::vector<char*> argv;
  std::vector<char*> envp;
  argv.reserve(words.size() + 1);
  envp.reserve(entries.size() + 1);
  for (std::string& word : words) argv.push_back(&word[0]);
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  std::string dir = kade.scratch().hostPath("RUN");
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A run killed at any moment is given back byte for byte: the entries whole
// in the journal cover every change the run made. Where the kill left the
// last entry's record unwritten, its entry is also torn at a random byte, as
// a write split at a page edge leaves it; every fourth time another run
// appends to the journal before the undo and takes such a tail off first.
TEST_F(KadeUndoTest, ARunKilledAtAnyMomentIsGivenBackByteForByte) {
  writeLargeAreas(750);  // 3,000 records: about 100 pages of journal
  const std::vector<std::string> args = {"F*.ZIP", "/D", "/A"};
  timespec start;
  timespec stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  runKade(args, 11);
  clock_gettime(CLOCK_MONOTONIC, &stop);
  const long runMicros =
      (stop.tv_sec - start.tv_sec) * 1000000L + (stop.tv_nsec - start.tv_nsec) / 1000;
  std::mt19937 random(27);
  std::uniform_int_distribution<long> moment(0, runMicros + runMicros / 10);
  for (int kill = 0; kill < 250; ++kill) {
    SCOPED_TRACE(kill);
    kade.writeDbFile("FILESBBS.DAT", original);
    unlink(journal.c_str());
    pid_t pid = startKade(kade, args);
    ASSERT_GT(pid, 0);
    timespec wait = {0, moment(random) * 1000};
    nanosleep(&wait, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    if (access(journal.c_str(), F_OK) != 0) {  // killed before the journal was begun
      ASSERT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
      continue;
    }
    Bytes bytes = dbwriter::readFile(journal);
    std::vector<JournalRun> decoded;
    JournalDamage damage;
    ASSERT_TRUE(decodeJournal(bytes.data(), bytes.size(), &decoded, &damage)) << damage.reason;
    Bytes now = kade.readDbFile("FILESBBS.DAT");
    if (!decoded.empty() && !decoded[0].entries.empty() && !decoded[0].ended) {
      const JournalEntry& last = decoded[0].entries.back();
      if (Bytes(last.before, last.before + 64) == dbwriter::fixedPartAt(now, last.recordOffset)) {
        size_t cut = static_cast<size_t>(last.at) + 1 + random() % (kJournalRecordEntrySize - 1);
        ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(cut)), 0);
      }
    }
    if (kill % 4 == 0) {
      RunResult other = kade.run({"NOSUCH.ZIP", "/D", "/A"});
      EXPECT_EQ(other.exitCode, 0) << other.err;
    }
    RunResult undo = runUndo({journal});
    EXPECT_TRUE(undo.exitCode == 0 || undo.exitCode == 1) << undo.out << undo.err;
    EXPECT_EQ(undo.err.find("damaged"), std::string::npos) << undo.err;
    ASSERT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original)) << undo.out << undo.err;
  }
}

// A journal whose last block is cut short: kade takes the tail off before it
// appends and says so; kade-undo leaves it out, says how much, and gives the
// run back as far as its whole entries go, shown as cut short.
TEST_F(KadeUndoTest, ATornTailIsLeftOutAndTakenOffBeforeAnAppend) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  Bytes whole = dbwriter::readFile(journal);
  ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(whole.size() - 5)), 0);
  const size_t endAt = whole.size() - kJournalEndSize;
  const std::string tail = "ends in a block cut short at offset " + std::to_string(endAt) +
                           " (8 bytes), left by a stopped run: ";
  RunResult list = runUndo({"--list", journal});
  EXPECT_EQ(list.err, "kade-undo: the journal " + journal + " " + tail + "it is left out.\n");
  EXPECT_NE(list.out.find(", 1 record, 0 erased files lost, open, cut short\n"), std::string::npos)
      << list.out;

  RunResult appended = kade.run({"NOSUCH.ZIP", "/D", "1"});
  EXPECT_EQ(appended.err, "kade: undo journal " + journal + ": a block cut short at offset " +
                              std::to_string(endAt) +
                              " (8 bytes), left by a stopped run, was taken off.\n");
  std::vector<JournalRun> both = runs();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0].cutShort);
  EXPECT_EQ(both[1].at, endAt);

  RunResult undo = runUndo({journal});
  EXPECT_EQ(undo.out, runLines(1, 2, "F1.ZIP G1.ZIP 1") +
                          "Cut short: the run was stopped; its whole entries are given back.\n" +
                          line("Restored      ", offsets[0], "G1.ZIP back to F1.ZIP") +
                          "1 record restored, 0 unchanged, 0 conflicts, 0 erased files lost.\n"
                          "Run TIRVA to update the files index.\n");
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// A file-size limit reached anywhere in a journaled run: the write past it
// fails (no signal ends the run), the run ends on its write-failure path, and
// kade-undo gives back exactly the database as it was.
TEST_F(KadeUndoTest, AFileSizeLimitAnywhereEndsTheRunOnItsWritePath) {
  writeLargeAreas(50);
  const std::vector<std::string> args = {"F*.ZIP", "/D", "/A"};
  runKade(args, 11);
  const uint64_t full = dbwriter::readFile(journal).size();
  for (uint64_t limit = 60; limit < full + 200; limit += full / 23) {
    SCOPED_TRACE(limit);
    kade.writeDbFile("FILESBBS.DAT", original);
    unlink(journal.c_str());
    RunResult run = runLimited(args, limit);
    EXPECT_TRUE(run.exitCode == 1 || run.exitCode == 6 || run.exitCode == 10 || run.exitCode == 11)
        << run.exitCode << run.err;
    if (limit < full) {
      bool journalFull = run.err.find("File too large") != std::string::npos;
      bool writeFailed = run.out.find("Error Writing to File.") != std::string::npos;
      EXPECT_TRUE(journalFull || writeFailed) << run.out << run.err;
    }
    RunResult undo = runUndo({journal});
    EXPECT_TRUE(undo.exitCode == 0 || undo.exitCode == 1) << undo.out << undo.err;
    ASSERT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original)) << undo.out << undo.err;
  }
  // Without a journal the database's own write fails past the limit.
  kade.unsetEnv("KADE_UNDO");
  kade.writeDbFile("FILESBBS.DAT", original);
  RunResult bare = runLimited(args, original.size() / 2);
  EXPECT_NE(bare.out.find("Error Writing to File."), std::string::npos) << bare.out;
  EXPECT_EQ(bare.exitCode, 11);
}

// A journal that another user could have written, and a run that names any
// file but the one it changed, are refused with the cause: exit status 1,
// nothing written. The forgery: a run appended by another user whose header
// names a file that user may not write.
TEST_F(KadeUndoTest, AJournalOrTargetThatCannotBeTrustedIsRefused) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  const Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  const Bytes journalBytes = dbwriter::readFile(journal);
  const JournalRun run = runs()[0];
  const uid_t nobody = 65534;
  kade.scratch().write("DB/SECRET.DAT", renamed);
  auto forge = [&](const std::string& databasePath) {
    JournalRun forged = run;
    forged.header.databasePath = databasePath;
    dbwriter::writeFile(journal, encodeRuns({forged}));
  };
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  std::string secret = kade.scratch().hostPath("DB/SECRET.DAT");
  std::string linked = kade.scratch().hostPath("undo.link");
  ASSERT_EQ(symlink(journal.c_str(), linked.c_str()), 0);
  struct Refusal {
    const char* what;
    std::function<void()> make;
    std::string journalArg;
    std::string err;
  };
  const Refusal refusals[] = {
      {"a journal another user owns and anyone may write",
       [&] {
         ASSERT_EQ(chown(journal.c_str(), nobody, nobody), 0);
         ASSERT_EQ(chmod(journal.c_str(), 0666), 0);
         forge(secret);
       },
       journal, "the journal " + journal + ": it belongs to another user (uid 65534)"},
      {"a journal anyone may write", [&] { ASSERT_EQ(chmod(journal.c_str(), 0666), 0); }, journal,
       "the journal " + journal + ": other users may write it (mode 0666)"},
      {"a symbolic link to the journal", [] {}, linked,
       "the journal " + linked + ": it is a symbolic link"},
      {"a run that names a file not named FILESBBS.DAT", [&] { forge(secret); }, journal,
       "the run's database " + secret + " is not named FILESBBS.DAT"},
      {"a database restored from a copy",
       [&] {
         kade.scratch().write("DB/COPY", renamed);
         ASSERT_EQ(rename(kade.scratch().hostPath("DB/COPY").c_str(), dat.c_str()), 0);
       },
       journal,
       "the database " + databasePath() +
           " is not the file the run changed (it was restored from a copy or moved since)"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    dbwriter::writeFile(journal, journalBytes);
    ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    refusal.make();
    Bytes journalBefore = dbwriter::readFile(journal);
    for (const char* mode : {"--check", ""}) {
      std::vector<std::string> args = {refusal.journalArg};
      if (*mode != '\0') args.insert(args.begin(), mode);
      RunResult result = runUndo(args);
      EXPECT_EQ(result.err, "kade-undo: " + refusal.err + "; nothing was written.\n");
      EXPECT_EQ(result.exitCode, 1);
    }
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));
    EXPECT_TRUE(sameBytes(kade.readDbFile("SECRET.DAT"), renamed));
    EXPECT_TRUE(sameBytes(dbwriter::readFile(journal), journalBefore));
  }
}

// A run is given back only while no later run that is not undone changed
// one of its records: the delete under an undelete waits for the undelete's
// undo.
TEST_F(KadeUndoTest, AnEarlierRunWaitsForTheLaterRunOverItsRecords) {
  writeAreas();
  runKade({"F1.ZIP", "/D", "1"}, 11);
  runKade({"F1.ZIP", "/DU", "1"}, 11);
  Bytes undeleted = kade.readDbFile("FILESBBS.DAT");
  Bytes journalBytes = dbwriter::readFile(journal);
  RunResult early = runUndo({"--run", "1", journal});
  EXPECT_EQ(early.err, "kade-undo: run 2 of the journal " + journal +
                           ", which is later and not undone, changed the record at offset " +
                           std::to_string(offsets[0]) +
                           " that run 1 changed: undo run 2 first; nothing was written.\n");
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), undeleted));
  EXPECT_TRUE(sameBytes(dbwriter::readFile(journal), journalBytes));
  EXPECT_EQ(runUndo({journal}).exitCode, 0);
  EXPECT_EQ(runUndo({"--run", "1", journal}).exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// A run that changed one record twice (as over an area that the area index
// names twice): --check reads back the writes it would have made, so it
// reports what the restore then does.
TEST_F(KadeUndoTest, CheckReadsBackItsOwnWritesOfARecordChangedTwice) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  JournalRun twice = runs()[0];
  ASSERT_EQ(twice.entries.size(), 1u);
  JournalEntry second = twice.entries[0];
  std::copy(second.after, second.after + 64, second.before);
  second.after[dbwriter::kDatFileSizeAt] ^= 0x5A;
  twice.entries.push_back(second);
  dbwriter::writeFile(journal, encodeRuns({twice}));
  Bytes changed = kade.readDbFile("FILESBBS.DAT");
  std::copy(second.after, second.after + 64, changed.begin() + offsets[0]);
  kade.writeDbFile("FILESBBS.DAT", changed);

  RunResult check = runUndo({"--check", journal});
  EXPECT_NE(check.out.find("2 records would be restored, 0 unchanged, 0 conflicts"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), changed));
  RunResult restore = runUndo({journal});
  EXPECT_NE(restore.out.find("2 records restored, 0 unchanged, 0 conflicts"), std::string::npos)
      << restore.out;
  EXPECT_EQ(restore.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// With KADE_REPORT_ONLY set for a report-only run, kade-undo only checks.
TEST_F(KadeUndoTest, AReportOnlySettingMakesTheRestoreACheck) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  Bytes renamed = kade.readDbFile("FILESBBS.DAT");
  kade.setEnv("KADE_REPORT_ONLY", "1");
  RunResult result = runUndo({journal});
  EXPECT_NE(result.out.find("1 record would be restored"), std::string::npos) << result.out;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), renamed));
  EXPECT_TRUE(runs()[0].marks.empty());
}

// A write that leaves its record as it was gets no entry (here the second
// pass over an area that the area index names twice), unless an erase entry
// belongs to it: no run is left open by it and nothing is counted restored
// for it.
TEST_F(KadeUndoTest, AWriteThatChangesNothingGetsNoEntry) {
  FilesDat dat;
  uint32_t first = dat.add(areaFileEntry(1, "A.ZIP"));
  dat.add(areaFileEntry(1, "B.ZIP"));
  kade.writeRecords({{1, first}, {1, first}}, dat.bytes());
  kade.placeFile("FILES/A.ZIP", "a");
  kade.placeFile("FILES/B.ZIP", "b");
  original = kade.readDbFile("FILESBBS.DAT");
  RunResult run = kade.run({"*.ZIP", "/D!", "/A"});
  ASSERT_EQ(run.exitCode, 11) << run.out << run.err;
  std::vector<JournalRun> one = runs();
  ASSERT_EQ(one.size(), 1u);
  const std::vector<JournalEntry>& entries = one[0].entries;
  size_t records = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != kJournalRecordKind) continue;
    ++records;
    bool erased = i + 1 < entries.size() && entries[i + 1].kind == kJournalEraseKind;
    EXPECT_TRUE(erased || memcmp(entries[i].before, entries[i].after, 64) != 0) << i;
  }
  RunResult undo = runUndo({journal});
  EXPECT_NE(undo.out.find(std::to_string(records) + " records restored, 0 unchanged"),
            std::string::npos)
      << undo.out;
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
}

// Paths are shown on one line each, with C-style escapes.
TEST_F(KadeUndoTest, PathsAreShownWithEscapes) {
  writeAreas();
  runKade({"F1.ZIP", "G1.ZIP", "1"}, 10);
  JournalRun run = runs()[0];
  run.header.databasePath =
      "/bbs/a\nb\\c\x01"
      "d/FILESBBS.DAT";
  dbwriter::writeFile(journal, encodeRuns({run}));
  RunResult list = runUndo({"--list", journal});
  EXPECT_NE(list.out.find("\n  /bbs/a\\nb\\\\c\\x01d/FILESBBS.DAT (" +
                          std::to_string(original.size()) + " bytes)\n"),
            std::string::npos)
      << list.out;
}

// A run that starts the reindexer closes its part of the journal first: the
// reindexer takes the process over.
TEST_F(KadeUndoTest, ARunThatStartsTheReindexerEndsItsJournalRun) {
  writeAreas();
  kade.installReindexer(0);
  runKade({"F1.ZIP", "G1.ZIP", "1", "/R"}, 0);
  EXPECT_TRUE(kade.reindexerRan());
  std::vector<JournalRun> one = runs();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].ended);
  EXPECT_FALSE(one[0].cutShort);
}

}  // namespace
}  // namespace kadetest
