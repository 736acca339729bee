// Report-only runs and the undo journal of the host build, end to end: a
// report-only run prints what the real run then prints and changes nothing;
// a journaled run writes one run header and an entry before every record
// write and every erase, and refuses to start when its journal cannot be
// begun.
#include "safety/safety_net.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"
#include "safety/undo_journal.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FilesDat;

// Every file below the scratch directory: its bytes and its mode.
std::map<std::string, std::string> snapshot(const ScratchDir& scratch) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(scratch.path())) {
    std::string rel = item.path().string().substr(scratch.path().size());
    struct stat st;
    if (lstat(item.path().c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) {
      Bytes bytes = dbwriter::readFile(item.path().string());
      state += std::string(bytes.begin(), bytes.end());
    }
    files[rel] = state;
  }
  return files;
}

// Lets every user reach and read what lies below the scratch directory.
void openToEveryone(const ScratchDir& scratch) {
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(scratch.path())) {
    struct stat st;
    ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
    mode_t mode = S_ISDIR(st.st_mode) ? 0755 : (st.st_mode & 07777) | 0444;
    ASSERT_EQ(chmod(item.path().c_str(), mode), 0);
  }
}

std::string reportLine(int records) {
  return "kade: report only: " + std::to_string(records) +
         " records would be updated, nothing was changed.\n";
}

class SafetyNetTest : public HostBuildTest {
 protected:
  // Area 1: A.ZIP (its file there), B.ZIP (its file read-only), A.ZIP again
  // but exempt (found only while A.ZIP is there), C.ZIP (no file); area 2:
  // D.ZIP with its file.
  void writeKillDatabase() {
    FilesDat dat;
    at.a = dat.add(areaFileEntry(1, "A.ZIP"));
    at.b = dat.add(areaFileEntry(1, "B.ZIP"));
    dat.add(areaFileEntry(1, "A.ZIP", dbwriter::kRecExempt));
    at.c = dat.add(areaFileEntry(1, "C.ZIP"));
    at.d = dat.add(areaFileEntry(2, "D.ZIP"));
    kade.writeRecords({{1, at.a}, {2, at.d}}, dat.bytes());
    kade.placeFile("FILES/A.ZIP", "a");
    kade.placeFile("FILES/B.ZIP", "b", true);
    kade.placeFile("FILES/D.ZIP", "d");
  }

  // The full host path of the task-active marker the runs check.
  std::string markerPath() const {
    return std::filesystem::canonical(kade.scratch().hostPath("DB")).string() + "/ACTIVE00.DAT";
  }

  // The run header that a journaled run of kade with args writes.
  JournalRunHeader runHeaderFor(const std::vector<std::string>& args) const {
    JournalRunHeader header;
    header.databasePath =
        std::filesystem::canonical(kade.scratch().hostPath("DB/FILESBBS.DAT")).string();
    header.commandLine = {KADE_HOST_EXE};
    header.commandLine.insert(header.commandLine.end(), args.begin(), args.end());
    header.markerPath = markerPath();
    return header;
  }

  // Runs kade with the size of the files it writes limited to limit bytes,
  // as on a disk that fills up.
  RunResult runWithFileSizeLimit(const std::vector<std::string>& args, size_t limit) {
    RunRequest request = kade.request(kade.info().executable, args);
    request.fileSizeLimit = limit;
    return runProgram(request);
  }

  struct {
    uint32_t a, b, c, d;
  } at = {};
};

// On a read-only copy of the database: a real run would be refused there, a
// report-only one gives the real run's console text and exit code, erases
// nothing (yet a later lookup does not find the file it would have erased),
// and changes no byte of any file.
TEST_F(SafetyNetTest, ReportOnlyKillRunPrintsWhatTheRealRunPrintsAndChangesNothing) {
  writeKillDatabase();
  std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  ASSERT_EQ(chmod(dat.c_str(), 0444), 0);
  std::map<std::string, std::string> before = snapshot(kade.scratch());

  kade.setEnv("KADE_REPORT_ONLY", "1");
  RunResult report = kade.run({"*.ZIP", "/D!", "/A"});
  EXPECT_EQ(snapshot(kade.scratch()), before);
  EXPECT_EQ(report.err, reportLine(4));

  ASSERT_EQ(chmod(dat.c_str(), 0644), 0);
  kade.unsetEnv("KADE_REPORT_ONLY");
  RunResult real = kade.run({"*.ZIP", "/D!", "/A"});
  EXPECT_EQ(report.out, real.out);
  EXPECT_EQ(report.exitCode, real.exitCode);
  EXPECT_EQ(real.exitCode, 11);
  EXPECT_EQ(real.err, "");
  // What both printed: the exempt A.ZIP not found after the erase, the
  // read-only B.ZIP refused.
  EXPECT_NE(real.out.find(deleteStatus("B.ZIP", true)), std::string::npos);
  EXPECT_NE(real.out.find("Updates Cancelled: 1\nUpdates Accepted : 4\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(kade.scratch().hostPath("FILES/A.ZIP")));
}

// A report-only run that would start TIRVA ends as a run whose TIRVA cannot
// be started.
TEST_F(SafetyNetTest, ReportOnlyRunStartsNoReindexer) {
  FilesDat dat;
  uint32_t area1 = dat.add(areaFileEntry(1, "OLD.ZIP"));
  kade.writeRecords({{1, area1}}, dat.bytes());
  kade.installReindexer(7);
  Bytes original = kade.readDbFile("FILESBBS.DAT");

  kade.setEnv("KADE_REPORT_ONLY", "1");
  RunResult report = kade.run({"OLD.ZIP", "NEW.ZIP", "1", "/R"});
  EXPECT_FALSE(kade.reindexerRan());
  EXPECT_EQ(report.exitCode, 10);
  EXPECT_EQ(report.err, reportLine(1));
  EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));

  kade.setEnv("PATH", "/usr/bin:/bin");  // no TIRVA to be found
  kade.unsetEnv("KADE_REPORT_ONLY");
  RunResult real = kade.run({"OLD.ZIP", "NEW.ZIP", "1", "/R"});
  EXPECT_EQ(report.out, real.out);
  EXPECT_EQ(real.exitCode, 10);
  EXPECT_EQ(real.err, "");
  EXPECT_FALSE(sameBytes(kade.readDbFile("FILESBBS.DAT"), original));
  EXPECT_NE(real.out.find("\nExecuting TIRVA.EXE    \n\n\nErrorlevel: 10\n"), std::string::npos);
}

// The values of KADE_REPORT_ONLY: those of a report-only run, those of a real
// run (empty and unset among them), and any other, which ends the run before
// its banner with exit code 1 and changes nothing.
TEST_F(SafetyNetTest, ReportOnlyValuesAreTakenOrRefused) {
  enum class Kind { kReport, kReal, kRefused };
  struct Case {
    const char* value;  // null: unset
    Kind kind;
  };
  const Case cases[] = {
      {"1", Kind::kReport},   {"yes", Kind::kReport}, {"TRUE", Kind::kReport},
      {"On", Kind::kReport},  {"0", Kind::kReal},     {"No", Kind::kReal},
      {"false", Kind::kReal}, {"OFF", Kind::kReal},   {"", Kind::kReal},
      {nullptr, Kind::kReal}, {" 1", Kind::kRefused}, {"01", Kind::kRefused},
      {"1 ", Kind::kRefused}, {"y", Kind::kRefused},  {"report", Kind::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : std::string("\"") + c.value + "\"");
    FilesDat dat;
    uint32_t area1 = dat.add(areaFileEntry(1, "OLD.ZIP"));
    kade.writeRecords({{1, area1}}, dat.bytes());
    Bytes original = kade.readDbFile("FILESBBS.DAT");
    if (c.value == nullptr) {
      kade.unsetEnv("KADE_REPORT_ONLY");
    } else {
      kade.setEnv("KADE_REPORT_ONLY", c.value);
    }
    RunResult result = kade.run({"OLD.ZIP", "NEW.ZIP", "1"});
    bool changed = !sameBytes(kade.readDbFile("FILESBBS.DAT"), original);
    switch (c.kind) {
      case Kind::kReport:
        EXPECT_EQ(result.exitCode, 10);
        EXPECT_EQ(result.err, reportLine(1));
        EXPECT_FALSE(changed);
        break;
      case Kind::kReal:
        EXPECT_EQ(result.exitCode, 10);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(changed);
        break;
      case Kind::kRefused:
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "kade: KADE_REPORT_ONLY must be 1, yes, true or on (a report-only run) or 0, "
                  "no, false or off (a real run)\n");
        EXPECT_FALSE(changed);
        break;
    }
  }
}

// An area index that names area 1 twice: the real run scans its records
// again and finds its own changes there (a deleted record is not deleted
// again, a renamed one no longer matches, a privilege is compared with the
// one written, an erased file is gone). A
// report-only run reads back the records it would have written, so it prints
// what the real run then prints on the same database and counts each record
// write the real run makes. Area 1 is longer than the 2048-byte chunk of /B1,
// so a chunk ends inside one of its records.
TEST_F(SafetyNetTest, ReportOnlyRunReadsBackTheRecordsItWouldHaveWritten) {
  struct Case {
    std::vector<std::string> args;
    uint32_t cancelled, accepted;
  };
  const Case cases[] = {
      {{"*.ZIP", "/D", "/A", "/B1"}, 0, 41},
      {{"*.ZIP", "/D!", "/A"}, 0, 81},
      {{"*.ZIP", "/DPR", "/A", "/B1"}, 1, 80},
      {{"F*.ZIP", "G*.ZIP", "/A"}, 10, 41},
  };
  for (const Case& c : cases) {
    const std::vector<std::string>& args = c.args;
    SCOPED_TRACE(args[1]);
    ProgramFixture run(Build::kHost);
    FilesDat dat;
    uint32_t area1 = 0;
    for (int i = 0; i < 40; ++i) {
      std::string name = "F" + std::to_string(10 + i) + ".ZIP";
      dbwriter::FileEntry entry = areaFileEntry(1, name);
      entry.downloadPriv = 0;
      entry.text1 += ", record " + std::to_string(i);
      uint32_t offset = dat.add(entry);
      if (i == 0) area1 = offset;
      if (i % 4 == 0) run.placeFile("FILES/" + name, name);
    }
    uint32_t area2 = dat.add(areaFileEntry(2, "F99.ZIP"));
    run.writeRecords({{1, area1}, {2, area2}, {1, area1}}, dat.bytes());
    ASSERT_GT(dat.size(), 2048u);
    std::map<std::string, std::string> before = snapshot(run.scratch());

    run.setEnv("KADE_REPORT_ONLY", "1");
    RunResult report = run.run(args);
    EXPECT_EQ(snapshot(run.scratch()), before);
    run.unsetEnv("KADE_REPORT_ONLY");
    RunResult real = run.run(args);
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(report.out, real.out);
    EXPECT_EQ(report.exitCode, real.exitCode);
    EXPECT_NE(real.out.find("Updates Cancelled: " + std::to_string(c.cancelled) +
                            "\nUpdates Accepted : " + std::to_string(c.accepted) + "\n"),
              std::string::npos);
    EXPECT_EQ(report.err, reportLine(static_cast<int>(c.accepted)));
  }
}

// The read-back itself, through the host services: writes that overlap one
// another, reads that cover a kept write in full, in part at either end or
// not at all, each byte as the file would hold it after the writes.
TEST(SafetyNetReadBackTest, ReadsGiveTheKeptWritesByteForByte) {
  ScratchDir scratch;
  Bytes original(600);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
  scratch.write("DATA.DAT", original);
  Bytes model = original;
  // The test program's own services: a real run again when the test ends.
  struct RealRunAfter {
    ~RealRunAfter() {
      unsetenv("KADE_REPORT_ONLY");
      configureSafetyNet(0, nullptr);
    }
  } realRunAfter;
  ASSERT_EQ(setenv("KADE_REPORT_ONLY", "1", 1), 0);
  ASSERT_TRUE(configureSafetyNet(0, nullptr));
  int16_t handle = sysOpen(scratch.hostPath("DATA.DAT").c_str(), kOpenReadWriteDenyWrite);
  ASSERT_GT(handle, 2);
  struct Write {
    uint32_t offset;
    uint16_t count;
    uint8_t fill;
  };
  // The third write joins the first; the fourth lies over the start of both.
  const Write writes[] = {
      {100, 64, 'A'}, {300, 64, 'B'}, {140, 64, 'C'}, {90, 60, 'D'}, {520, 64, 'E'}};
  for (const Write& w : writes) {
    Bytes bytes(w.count, w.fill);
    ASSERT_TRUE(sysSeek(handle, w.offset));
    ASSERT_EQ(sysWrite(handle, bytes.data(), w.count), w.count);
    std::fill(model.begin() + w.offset, model.begin() + w.offset + w.count, w.fill);
  }
  const std::pair<uint32_t, uint16_t> reads[] = {{0, 600},   {0, 95},   {150, 30}, {199, 3},
                                                 {204, 96},  {250, 80}, {350, 40}, {363, 1},
                                                 {364, 100}, {530, 100}};
  for (const auto& [offset, count] : reads) {
    SCOPED_TRACE(offset);
    Bytes got(count, 0xEE);
    ASSERT_TRUE(sysSeek(handle, offset));
    uint16_t n = sysRead(handle, got.data(), count);
    ASSERT_EQ(n, std::min<size_t>(count, model.size() - offset));
    got.resize(n);
    EXPECT_TRUE(sameBytes(got, Bytes(model.begin() + offset, model.begin() + offset + n)));
  }
  EXPECT_EQ(sysClose(handle), 0);
  EXPECT_TRUE(sameBytes(dbwriter::readFile(scratch.hostPath("DATA.DAT")), original));
}

// Sets the inode flags of path (FS_IOC_SETFLAGS, as chattr does).
void setInodeFlags(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  int now = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &now), 0);
  now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
  EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &now), 0) << path;
  close(fd);
}

// The erase of a report-only run is judged as the real erase is: by write
// and search permission on the file's directory for the user kade runs as
// (which a read-only mount never gives), by the sticky bit, by the inode
// flags of the file and its directory (immutable, append-only) and by the
// mount table (a file that is a mount point). Each case runs report-only,
// then for real, over the same database and download directory; kade runs
// from a copy within the user's reach.
TEST_F(SafetyNetTest, ReportOnlyEraseIsJudgedAsTheRealOneIs) {
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t user = nobody->pw_uid;
  const gid_t group = nobody->pw_gid;
  ScratchDir bin;
  const std::string exe = bin.hostPath("kade");
  std::filesystem::copy_file(KADE_HOST_EXE, exe);
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  struct Case {
    const char* what;
    mode_t dirMode;
    uid_t dirOwner, fileOwner;
    bool asNobody, readOnlyMount, denied;
    int fileFlags = 0, dirFlags = 0;
    bool fileMounted = false;
  };
  const Case cases[] = {
      {"the user's file in another user's directory", 0755, 0, user, true, false, true},
      {"another user's file in a sticky directory", 01777, 0, 0, true, false, true},
      {"the user's file in a sticky directory", 01777, 0, user, true, false, false},
      {"another user's file in the user's directory", 0755, user, 0, true, false, false},
      {"a read-only mount", 0755, 0, 0, false, true, true},
      {"an immutable file", 0755, 0, 0, false, false, true, FS_IMMUTABLE_FL},
      {"an append-only file", 0755, 0, 0, false, false, true, FS_APPEND_FL},
      {"an immutable directory", 0755, 0, 0, false, false, true, 0, FS_IMMUTABLE_FL},
      {"an append-only directory", 0755, 0, 0, false, false, true, 0, FS_APPEND_FL},
      {"a file that is a mount point", 0755, 0, 0, false, false, true, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFixture run(Build::kHost);
    FilesDat dat;
    uint32_t area1 = dat.add(areaFileEntry(1, "A.ZIP"));
    run.writeRecords({{1, area1}}, dat.bytes());
    run.placeFile("FILES/A.ZIP", "a");
    openToEveryone(run.scratch());
    std::string files = run.scratch().hostPath("FILES");
    std::string file = files + "/A.ZIP";
    uid_t runUser = c.asNobody ? user : 0;
    ASSERT_EQ(chown(run.scratch().hostPath("DB/FILESBBS.DAT").c_str(), runUser, -1), 0);
    ASSERT_EQ(chown(files.c_str(), c.dirOwner, -1), 0);
    ASSERT_EQ(chmod(files.c_str(), c.dirMode), 0);
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, -1), 0);
    if (c.fileFlags != 0) setInodeFlags(file, c.fileFlags);
    if (c.dirFlags != 0) setInodeFlags(files, c.dirFlags);
    std::map<std::string, std::string> before = snapshot(run.scratch());

    RunRequest request = run.request(exe, {"A.ZIP", "/D!", "1"});
    if (c.asNobody) {
      request.userId = static_cast<int>(user);
      request.groupId = static_cast<int>(group);
    }
    if (c.readOnlyMount) request.readOnlyDir = files;
    if (c.fileMounted) request.readOnlyDir = file;
    request.environment["KADE_REPORT_ONLY"] = "1";
    RunResult report = runProgram(request);
    EXPECT_EQ(snapshot(run.scratch()), before);
    request.environment.erase("KADE_REPORT_ONLY");
    RunResult real = runProgram(request);
    EXPECT_EQ(real.err, "");
    EXPECT_NE(real.out.find(deleteStatus("A.ZIP", c.denied)), std::string::npos) << real.out;
    EXPECT_EQ(real.out.find("Access Denied!") != std::string::npos, c.denied);
    EXPECT_EQ(std::filesystem::exists(file), c.denied);
    EXPECT_EQ(report.out, real.out);
    EXPECT_EQ(report.exitCode, real.exitCode);
    EXPECT_EQ(report.err, reportLine(1));
    setInodeFlags(files, 0);
    if (std::filesystem::exists(file)) setInodeFlags(file, 0);
  }
}

// The sharing test of a report-only run is a real run's: a database locked
// by another writer gives the open markers and exit code 1.
TEST_F(SafetyNetTest, ReportOnlyRunIsRefusedWhileAnotherWriterHoldsTheDatabase) {
  FilesDat dat;
  uint32_t area1 = dat.add(areaFileEntry(1, "OLD.ZIP"));
  kade.writeRecords({{1, area1}}, dat.bytes());
  std::string path = kade.scratch().hostPath("DB/FILESBBS.DAT");
  int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult real = kade.run({"OLD.ZIP", "NEW.ZIP", "1"});
  kade.setEnv("KADE_REPORT_ONLY", "1");
  RunResult report = kade.run({"OLD.ZIP", "NEW.ZIP", "1"});
  close(held);
  EXPECT_EQ(real.exitCode, 1);
  EXPECT_NE(real.out.find("*OPEN!*"), std::string::npos);
  EXPECT_EQ(report.out, real.out);
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(report.err, reportLine(0));
}

std::vector<JournalRun> decodedJournal(const std::string& path) {
  Bytes bytes = dbwriter::readFile(path);
  std::vector<JournalRun> runs;
  JournalDamage damage;
  EXPECT_TRUE(decodeJournal(bytes.data(), bytes.size(), &runs, &damage))
      << "at " << damage.offset << ": " << damage.reason;
  return runs;
}

// A journaled /D! run: one run header (with the task-active marker it
// checked), then for each accepted record a record entry with the fixed part
// before and after, and behind it, before the erase, an erase entry (none
// where the erase is refused before it is tried).
TEST_F(SafetyNetTest, JournaledKillRunWritesAnEntryBeforeEachWriteAndErase) {
  writeKillDatabase();
  Bytes original = kade.readDbFile("FILESBBS.DAT");
  std::string journal = kade.scratch().hostPath("UNDO/kade.undo");
  kade.scratch().makeDir("UNDO");
  kade.setEnv("KADE_UNDO", journal);
  RunResult result = kade.run({"*.ZIP", "/D!", "/A"});
  EXPECT_EQ(result.exitCode, 11);
  EXPECT_EQ(result.err, "");
  Bytes after = kade.readDbFile("FILESBBS.DAT");

  std::vector<JournalRun> runs = decodedJournal(journal);
  ASSERT_EQ(runs.size(), 1u);
  const JournalRunHeader& header = runs[0].header;
  EXPECT_EQ(header.databasePath,
            std::filesystem::canonical(kade.scratch().hostPath("DB/FILESBBS.DAT")).string());
  EXPECT_EQ(header.databaseLength, original.size());
  EXPECT_EQ(header.commandLine, (std::vector<std::string>{KADE_HOST_EXE, "*.ZIP", "/D!", "/A"}));
  EXPECT_LE(std::abs(static_cast<long>(header.openedAt - time(nullptr))), 60);
  EXPECT_EQ(header.markerPath, markerPath());

  std::string files = std::filesystem::canonical(kade.scratch().hostPath("FILES")).string();
  struct Expected {
    uint8_t kind;
    uint32_t offset;
    std::string erased;
  };
  // B.ZIP's erase is refused and C.ZIP has no file: neither is tried, so
  // neither has an erase entry.
  const std::vector<Expected> expected = {{'R', at.a, ""}, {'E', 0, files + "/A.ZIP"},
                                          {'R', at.b, ""}, {'R', at.c, ""},
                                          {'R', at.d, ""}, {'E', 0, files + "/D.ZIP"}};
  ASSERT_EQ(runs[0].entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const JournalEntry& got = runs[0].entries[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.kind, expected[i].kind);
    if (got.kind == kJournalEraseKind) {
      EXPECT_EQ(got.erase.path, expected[i].erased);
      EXPECT_FALSE(got.erase.link);
      continue;
    }
    EXPECT_EQ(got.recordOffset, expected[i].offset);
    EXPECT_EQ(Bytes(got.before, got.before + 64),
              dbwriter::fixedPartAt(original, got.recordOffset));
    EXPECT_EQ(Bytes(got.after, got.after + 64), dbwriter::fixedPartAt(after, got.recordOffset));
  }
}

// A journal that cannot be begun ends the run right after the database is
// opened, through the run's usual end with exit code 1; nothing changes.
// Only a journal that no other user can have written is taken, and only a
// journal or an empty file is appended to.
TEST_F(SafetyNetTest, JournalThatCannotBeBegunEndsTheRunBeforeAnyChange) {
  writeKillDatabase();
  // A journal that another run is writing: it holds the journal's lock.
  std::string busy = kade.scratch().hostPath("busy.undo");
  kade.scratch().write("busy.undo", "");
  int held = ::open(busy.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string journal;
    std::string reason;
  };
  const uid_t nobody = 65534;
  kade.scratch().write("FILES/LIST90.ZIP", "PK\3\4 an archive");
  kade.scratch().write("theirs.undo", "");
  ASSERT_EQ(chown(kade.scratch().hostPath("theirs.undo").c_str(), nobody, nobody), 0);
  kade.scratch().write("shared.undo", "");
  ASSERT_EQ(chmod(kade.scratch().hostPath("shared.undo").c_str(), 0664), 0);
  kade.scratch().makeDir("OPEN");
  ASSERT_EQ(chmod(kade.scratch().hostPath("OPEN").c_str(), 0777), 0);
  kade.scratch().makeDir("THEIRS");
  ASSERT_EQ(chown(kade.scratch().hostPath("THEIRS").c_str(), nobody, nobody), 0);
  const Case cases[] = {
      {kade.scratch().hostPath("NOWHERE/kade.undo"),
       ": its directory cannot be found: No such file or directory; nothing was changed.\n"},
      {kade.scratch().hostPath("FILES/LIST90.ZIP"),
       ": it is not an undo journal (it does not begin with KADEUNDO); nothing was changed.\n"},
      {kade.scratch().hostPath("DB/active00.dat"),
       ": it is the task-active marker; nothing was changed.\n"},
      {kade.scratch().hostPath("theirs.undo"),
       ": it belongs to another user (uid 65534); nothing was changed.\n"},
      {kade.scratch().hostPath("shared.undo"),
       ": other users may write it (mode 0664); nothing was changed.\n"},
      {kade.scratch().hostPath("OPEN/kade.undo"),
       ": its directory " + kade.scratch().hostPath("OPEN") +
           " may be written by other users (mode 0777); nothing was changed.\n"},
      {kade.scratch().hostPath("THEIRS/kade.undo"),
       ": its directory " + kade.scratch().hostPath("THEIRS") +
           " belongs to another user (uid 65534); nothing was changed.\n"},
      {kade.scratch().hostPath("DB/FILESBBS.DAT"),
       ": it is the database itself; nothing was changed.\n"},
      {busy, ": another run is writing it; nothing was changed.\n"},
      {kade.scratch().hostPath("DB/FILESBBS.ADX"),
       ": it is the database's FILESBBS.ADX; nothing was changed.\n"},
      {kade.scratch().hostPath("DB/SYSFILE.DAT"),
       ": it is the database's SYSFILE.DAT; nothing was changed.\n"},
      {kade.scratch().hostPath("DB/BBS.PRM"),
       ": it is the database's BBS.PRM; nothing was changed.\n"},
      {kade.scratch().hostPath("index.link"), ": it is a symbolic link; nothing was changed.\n"},
      {kade.scratch().hostPath("settings.link"),
       ": it is the database's SYSFILE.DAT; nothing was changed.\n"},
      {kade.scratch().hostPath("journal.fifo"),
       ": it is not a regular file; nothing was changed.\n"},
      {kade.scratch().hostPath("journal.socket"),
       ": it is not a regular file; nothing was changed.\n"},
      {kade.scratch().hostPath("UNDO"), ": it is not a regular file; nothing was changed.\n"},
      {"/dev/null", ": it is not a regular file; nothing was changed.\n"},
  };
  // A symbolic link to the area index, a hard link to the area settings, a
  // FIFO (an open would wait for a reader), a socket and a directory.
  ASSERT_EQ(symlink(kade.scratch().hostPath("DB/FILESBBS.ADX").c_str(),
                    kade.scratch().hostPath("index.link").c_str()),
            0);
  ASSERT_EQ(link(kade.scratch().hostPath("DB/SYSFILE.DAT").c_str(),
                 kade.scratch().hostPath("settings.link").c_str()),
            0);
  ASSERT_EQ(mkfifo(kade.scratch().hostPath("journal.fifo").c_str(), 0600), 0);
  int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = kade.scratch().hostPath("journal.socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  kade.scratch().makeDir("UNDO");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal);
    kade.setEnv("KADE_UNDO", c.journal);
    std::map<std::string, std::string> before = snapshot(kade.scratch());
    RunResult result = kade.run({"*.ZIP", "/D!", "/A"});
    EXPECT_EQ(snapshot(kade.scratch()), before);
    EXPECT_EQ(result.out, kade.runStart() + "\nDeleting *.ZIP in All Areas.\n\nProcessing " +
                              kade.finishLines(1, 2));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kade: undo journal " + c.journal + c.reason);
  }
  close(held);
  close(listening);
}

// The run's own standard output or error is never its journal (a log that
// kade's output is appended to): the run ends before any change, and the
// log gets only what the run writes to it.
TEST_F(SafetyNetTest, TheRunsOwnOutputIsNotItsJournal) {
  writeKillDatabase();
  Bytes before = kade.readDbFile("FILESBBS.DAT");
  std::string log = kade.scratch().hostPath("kade.log");
  kade.setEnv("KADE_UNDO", log);
  for (const char* stream : {"1", "2"}) {
    SCOPED_TRACE(stream);
    kade.scratch().write("kade.log", "");
    RunRequest request = kade.request(
        "/bin/sh",
        {"-c", std::string("exec \"$0\" '*.ZIP' /D /A ") + stream + ">>" + log, KADE_HOST_EXE});
    RunResult result = runProgram(request);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    Bytes written = dbwriter::readFile(log);
    std::string text(written.begin(), written.end());
    std::string own = *stream == '1' ? "standard output" : "standard error";
    std::string expected = "kade: undo journal ";
    expected.append(log).append(": it is the run's own ").append(own);
    expected.append("; nothing was changed.\n");
    EXPECT_NE((text + result.err).find(expected), std::string::npos)
        << text << result.err;
    EXPECT_EQ(text.find("KADEUNDO"), std::string::npos);
    EXPECT_TRUE(sameBytes(kade.readDbFile("FILESBBS.DAT"), before));
  }
}

// An entry that cannot be written (here: the journal may grow by one entry
// and a little more) keeps its record unwritten and ends the run as a failed
// record write does; the journal keeps only whole entries.
TEST_F(SafetyNetTest, EntryThatCannotBeWrittenEndsTheRunAsAFailedWrite) {
  FilesDat dat;
  uint32_t first = dat.add(areaFileEntry(1, "F1.ZIP"));
  uint32_t second = dat.add(areaFileEntry(1, "F2.ZIP"));
  kade.writeRecords({{1, first}}, dat.bytes());
  Bytes original = kade.readDbFile("FILESBBS.DAT");
  std::string journal = kade.scratch().hostPath("kade.undo");
  kade.setEnv("KADE_UNDO", journal);
  const std::vector<std::string> args = {"F*.ZIP", "G*.ZIP", "1"};
  JournalRunHeader header = runHeaderFor(args);
  size_t headerSize = encodeJournalRunHeader(header).size();

  RunResult result = runWithFileSizeLimit(args, headerSize + kJournalRecordEntrySize + 50);
  ASSERT_GT(headerSize + kJournalRecordEntrySize + 50, original.size());

  EXPECT_EQ(result.exitCode, 10);
  EXPECT_NE(result.out.find("\nError Writing to File.\n\nDone.\n\nUpdates Cancelled: 1\n"
                            "Updates Accepted : 1\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "kade: undo journal " + journal +
                            ": a record entry cannot be written: File too large; the record was "
                            "not changed.\n");
  Bytes after = kade.readDbFile("FILESBBS.DAT");
  EXPECT_NE(dbwriter::fixedPartAt(after, first), dbwriter::fixedPartAt(original, first));
  EXPECT_EQ(dbwriter::fixedPartAt(after, second), dbwriter::fixedPartAt(original, second));
  std::vector<JournalRun> runs = decodedJournal(journal);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].entries.size(), 1u);
  EXPECT_EQ(runs[0].entries[0].recordOffset, first);
}

// A kill on a disk that fills up: every journal entry of a record (its
// record entry, then its erase entry) is written before its file is erased,
// so the journal that cannot take them stops the run with the file still
// there. No file is ever gone whose record is not marked deleted.
TEST_F(SafetyNetTest, KillWithAFullJournalNeverErasesAFileWhoseRecordStaysUnchanged) {
  FilesDat dat;
  uint32_t a = dat.add(areaFileEntry(1, "A.ZIP"));
  uint32_t b = dat.add(areaFileEntry(1, "B.ZIP"));
  kade.writeRecords({{1, a}}, dat.bytes());
  kade.placeFile("FILES/A.ZIP", "a");
  kade.placeFile("FILES/B.ZIP", "b");
  std::string journal = kade.scratch().hostPath("kade.undo");
  kade.setEnv("KADE_UNDO", journal);
  const std::vector<std::string> args = {"*.ZIP", "/D!", "1"};
  JournalRunHeader header = runHeaderFor(args);
  JournalErase erase;
  erase.path = std::filesystem::canonical(kade.scratch().hostPath("FILES")).string() + "/A.ZIP";
  size_t eraseSize = encodeJournalEraseEntry(erase).size();
  // Room for A.ZIP's two entries and the erase entry of B.ZIP, not for
  // B.ZIP's record entry.
  size_t limit =
      encodeJournalRunHeader(header).size() + kJournalRecordEntrySize + 2 * eraseSize + 10;

  RunResult result = runWithFileSizeLimit(args, limit);
  EXPECT_EQ(result.exitCode, 11);
  EXPECT_NE(result.out.find("\nError Writing to File.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "kade: undo journal " + journal +
                            ": a record entry cannot be written: File too large; the record was "
                            "not changed.\n");
  Bytes after = kade.readDbFile("FILESBBS.DAT");
  EXPECT_FALSE(std::filesystem::exists(kade.scratch().hostPath("FILES/A.ZIP")));
  EXPECT_TRUE(dbwriter::fixedPartAt(after, a)[dbwriter::kDatRecordFlagsAt] & dbwriter::kRecDeleted);
  EXPECT_TRUE(std::filesystem::exists(kade.scratch().hostPath("FILES/B.ZIP")));
  EXPECT_FALSE(dbwriter::fixedPartAt(after, b)[dbwriter::kDatRecordFlagsAt] &
               dbwriter::kRecDeleted);
  std::vector<JournalRun> runs = decodedJournal(journal);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].entries.size(), 2u);
  EXPECT_EQ(runs[0].entries[0].recordOffset, a);
  EXPECT_EQ(runs[0].entries[1].erase.path, erase.path);
}

// The erase of a symbolic link: the journal holds the link's own path, that
// it was a link and where it pointed.
TEST_F(SafetyNetTest, JournaledEraseOfALinkKeepsTheLinkAndItsTarget) {
  FilesDat dat;
  uint32_t a = dat.add(areaFileEntry(1, "L.ZIP"));
  kade.writeRecords({{1, a}}, dat.bytes());
  kade.placeFile("STORE/L.ZIP", "l");
  ASSERT_EQ(symlink("../STORE/L.ZIP", kade.scratch().hostPath("FILES/L.ZIP").c_str()), 0);
  std::string journal = kade.scratch().hostPath("kade.undo");
  kade.setEnv("KADE_UNDO", journal);
  EXPECT_EQ(kade.run({"L.ZIP", "/D!", "1"}).exitCode, 11);
  EXPECT_TRUE(std::filesystem::exists(kade.scratch().hostPath("STORE/L.ZIP")));
  std::vector<JournalRun> runs = decodedJournal(journal);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].entries.size(), 2u);
  const JournalErase& erase = runs[0].entries[1].erase;
  EXPECT_EQ(erase.path,
            std::filesystem::canonical(kade.scratch().hostPath("FILES")).string() + "/L.ZIP");
  EXPECT_TRUE(erase.link);
  EXPECT_EQ(erase.linkTarget, "../STORE/L.ZIP");
}

}  // namespace
}  // namespace kadetest
