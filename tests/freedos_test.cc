// KAD.COM under a real DOS kernel: FreeDOS with SHARE and FreeCOM under QEMU
// (tests/support/freedos_runner.h), for what DOSBox cannot show: sharing modes that
// are enforced, critical errors, a write-protected disk, a drive with no disk
// and the memory that the real kernel leaves. One boot runs every case. Each
// case's database is set up twice from the same fixture, once for build/kad
// (the DOS services over this host's INT 21h dispatcher) and once for the
// kernel, and the console bytes, the errorlevel and the database files are
// compared; where build/kad cannot meet the case itself (another program
// holding a file in a DOS sharing mode, a write-protected disk), its run of
// the same case is turned into what the kernel is to give by the one
// difference the case makes.
//
// The databases lie on four drives: A:, the write-protected boot floppy (the
// database that cannot be written), C: (the holders of FILESBBS.DAT and of a
// download file), D: (a download drive with no disk, B:) and E: (TIRVA
// started). A fixture's paths name drive C; on the other drives its files
// and environment name that drive instead, and its output is read back with
// C in the drive's place. SHARE is loaded after the first case, which is the
// write-protected disk without it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/compared_cases.h"
#include "tests/support/freedos_runner.h"
#include "tests/support/held_file.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

namespace fs = std::filesystem;
using dbwriter::Bytes;
using dbwriter::FilesDat;

// The paragraphs that the FreeDOS-sized stand-in asks for in all.
const long kFreeDosStandInParagraphs = KADE_TIRVA_FREEDOS_PARAGRAPHS;
// The paragraphs of a program's 64 KB segment.
const long kSegmentParagraphs = 0x1000;
// The errorlevels that the batch tells apart; a higher one reads as this.
const int kHighestLevel = 31;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One database, on one drive.
struct Tree {
  char drive;
  std::function<void(ProgramFixture*)> setUp;
  std::unique_ptr<ProgramFixture> host;  // build/kad
  std::unique_ptr<ProgramFixture> dos;   // the kernel's side
  std::string drivePrefix() const { return std::string(1, drive) + ":\\"; }

  void build() {
    host = std::make_unique<ProgramFixture>(Build::kDos);
    dos = std::make_unique<ProgramFixture>(Build::kDos);
    setUp(host.get());
    setUp(dos.get());
    if (drive == 'C') return;
    // The drive's letter in the database files and the environment.
    for (const char* name : kDatabaseFiles) {
      std::string path = dos->scratch().hostPath(std::string("DB/") + name);
      if (access(path.c_str(), F_OK) != 0) continue;
      std::string bytes = replaced(readText(path), "C:\\", drivePrefix());
      dos->scratch().write(std::string("DB/") + name, bytes);
    }
    for (auto& [name, value] : dos->environment()) value = replaced(value, "C:\\", drivePrefix());
  }
  std::map<std::string, Bytes> databaseFiles(const ProgramFixture& side) const {
    std::map<std::string, Bytes> files;
    for (const char* name : kDatabaseFiles) {
      if (access(side.scratch().hostPath(std::string("DB/") + name).c_str(), F_OK) == 0) {
        files[name] = side.readDbFile(name);
      }
    }
    return files;
  }
};

// The environment entries that the kernel's side is given: the fixture's,
// less the host dispatcher's drive mapping and the sanitizers' settings.
bool dosVariable(const std::string& name) {
  return name.rfind("KADE_DRIVE_", 0) != 0 && name.find("SAN_OPTIONS") == std::string::npos;
}

// The outcome of one run.
struct Outcome {
  std::string out;
  int code = -1;
};

// The end that a run whose commit of FILESBBS.DAT failed gives, from the
// output of the same run that kept its updates: the write error before
// "Done.", the same totals, no advice and errorlevel 6.
std::string writeFailureOf(const std::string& out) {
  size_t done = out.find("\r\nDone.\r\n\r\n");
  size_t totals = out.find("Total Areas Found: ");
  if (done == std::string::npos || totals == std::string::npos) return "(no totals in) " + out;
  size_t totalsEnd = out.find("\r\n", totals) + 2;
  return out.substr(0, done) + "\r\nError Writing to File.\r\n" +
         out.substr(done, totalsEnd - done) + "\r\nErrorlevel: 6\r\n";
}

// The stand-in's last words, " Mxxxx": the paragraphs it was given. They
// are cut from out; -1 when out does not end with them.
long takeMemoryFigure(std::string* out) {
  const size_t length = 6;
  if (out->size() < length || out->compare(out->size() - length, 2, " M") != 0) return -1;
  std::string digits = out->substr(out->size() - 4);
  if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return -1;
  out->resize(out->size() - length);
  return strtol(digits.c_str(), nullptr, 16);
}

// ---- The databases.

// OLD.ZIP and KEEP.ZIP in area 1, their files there: the holders' database.
void heldDatabase(ProgramFixture* kade) {
  setUpKillErasesTheFile(kade);
}

// Area 1's download directory on B:, which has no disk, with a file that is
// not marked missing; area 2 on the database's drive with one that is
// missing and one that is there.
void downloadDriveWithoutDisk(ProgramFixture* kade) {
  FilesDat dat;
  dat.add(comparedEntry("ONB.ZIP", 0, 1));
  uint32_t second = static_cast<uint32_t>(dat.bytes().size());
  dat.add(comparedEntry("GONE.ZIP", dbwriter::kRecMissing, 2));
  dat.add(comparedEntry("HERE.ZIP", dbwriter::kRecMissing, 2));
  kade->writeRecords({{1, 0}, {2, second}}, dat.bytes());
  dbwriter::SysFile sys;
  for (uint16_t area : {1, 2}) {
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    definition.downloadPriv = kAreaDownloadPriv;
    definition.first = "Area " + std::to_string(area);
    definition.downloadPath = area == 1 ? "B:\\FILES\\" : kade->programDir(kDownloadDirRel);
    sys.add(definition);
  }
  kade->writeDbFile("SYSFILE.DAT", sys.bytes());
  kade->placeFile("FILES/HERE.ZIP", "here");
}

// A rename of a file marked missing with TIRVA to follow.
void renameForTirva(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, [] {
    FilesDat dat;
    dat.add(comparedEntry("OLD.ZIP", dbwriter::kRecMissing));
    return dat.bytes();
  }());
  kade->installReindexer(kStandInCode);
}

// ---- The session.

struct Session {
  std::vector<Tree> trees;  // A, C, D, E
  std::map<std::string, Outcome> expected;
  std::map<std::string, Outcome> actual;
  std::map<std::string, std::string> ready;  // the holders' ready lines
  std::string freeAtPrompt;                  // what the stand-in shows at the prompt
  std::string console;
  std::string failure;
};

Tree& treeOf(Session* s, char drive) {
  for (Tree& t : s->trees) {
    if (t.drive == drive) return t;
  }
  throw std::runtime_error("no tree");
}

Outcome hostRun(const Tree& tree, const std::vector<std::string>& args) {
  RunResult result = tree.host->run(args);
  return {result.out, result.exitCode};
}

// The batch lines of one run of KAD.COM with args in the tree's RUN, its
// output, errorlevel and (with a holder) ready line written to C:\ under
// name; holder: "mode file" with file below the tree's drive, or empty.
std::string runLines(const Tree& tree, const std::string& name,
                     const std::vector<std::string>& args, const std::string& holder = "") {
  std::string batch = std::string(1, tree.drive) + ":\r\nCD \\RUN\r\n";
  for (const auto& [variable, value] : tree.dos->environment()) {
    if (dosVariable(variable))
      batch.append("SET ").append(variable).append("=").append(value) += "\r\n";
  }
  std::string line;
  if (!holder.empty()) {
    size_t blank = holder.find(' ');
    line = "C:\\HOLD.COM " + holder.substr(0, blank) + " " + tree.drivePrefix() +
           holder.substr(blank + 1) + " C:\\" + name + ".RDY - ";
  }
  line += "C:\\KAD.COM";
  for (const std::string& arg : args) line += " " + arg;
  batch += line + " >C:\\" + name + ".OUT\r\n";
  // IF ERRORLEVEL n holds for every n up to the errorlevel: the last SET
  // that runs names it. FreeCOM keeps the errorlevel only within this file.
  for (int level = 0; level <= kHighestLevel; ++level) {
    batch +=
        "IF ERRORLEVEL " + std::to_string(level) + " SET LEVEL=" + std::to_string(level) + "\r\n";
  }
  batch += "ECHO %LEVEL%>C:\\" + name + ".LVL\r\nSET LEVEL=\r\n";
  for (const auto& [variable, value] : tree.dos->environment()) {
    if (dosVariable(variable)) batch += "SET " + variable + "=\r\n";
  }
  return batch;
}

const std::vector<std::string> kCleanArgs = {"*.ZIP", "/C", "1"};
const std::vector<std::string> kHeldArgs = {"KEEP.ZIP", "/D", "1"};
const std::vector<std::string> kKillArgs = {"OLD.ZIP", "/D!", "1"};
const std::vector<std::string> kCleanAllArgs = {"*.ZIP", "/CA", "/A"};
const std::vector<std::string> kTirvaArgs = {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"};
// The modes of the holders that keep KAD.COM's read-write, deny-write open
// out, and the one that lets it through (read-only, deny none).
const char* const kRefusingModes[] = {"42", "22", "20", "02"};

Session runSession() {
  Session session;
  Session* s = &session;
  const char* freedos = getenv("KADE_FREEDOS");
  if (freedos == nullptr || *freedos == '\0') {
    s->failure = "KADE_FREEDOS does not name the FreeDOS directory";
    return session;
  }
  for (const char* built :
       {KADE_COM_PROGRAM, KADE_DOS_HOLD, KADE_TIRVA_STANDIN, KADE_TIRVA_FREEDOS_STANDIN}) {
    if (access(built, R_OK) != 0) {
      s->failure = std::string(built) + " was not built";
      return session;
    }
  }
  s->trees.push_back({'A', setUpClean, nullptr, nullptr});
  s->trees.push_back({'C', heldDatabase, nullptr, nullptr});
  s->trees.push_back({'D', downloadDriveWithoutDisk, nullptr, nullptr});
  s->trees.push_back({'E', renameForTirva, nullptr, nullptr});
  for (Tree& tree : s->trees) tree.build();
  Tree& a = treeOf(s, 'A');
  Tree& c = treeOf(s, 'C');
  Tree& d = treeOf(s, 'D');
  Tree& e = treeOf(s, 'E');
  const ScratchDir& cDisk = c.dos->scratch();
  auto copyIn = [](const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  };
  copyIn(KADE_COM_PROGRAM, cDisk.hostPath("KAD.COM"));
  copyIn(KADE_DOS_HOLD, cDisk.hostPath("HOLD.COM"));
  copyIn(KADE_TIRVA_STANDIN, cDisk.hostPath("TIRVA.EXE"));
  copyIn(KADE_TIRVA_FREEDOS_STANDIN, e.dos->scratch().hostPath("BIN/TIRVA.EXE"));

  // build/kad's side.
  Outcome cleaned = hostRun(a, kCleanArgs);
  s->expected["WPNOSHR"] = {writeFailureOf(cleaned.out), 6};
  s->expected["WPSHARE"] = s->expected["WPNOSHR"];
  {
    // As build/kad's dispatcher sees a program that holds it deny-write.
    HeldFile holder(c.host->scratch().hostPath("DB/FILESBBS.DAT"), FileLock::kBoth);
    if (!holder.held()) {
      s->failure = "the host side's FILESBBS.DAT could not be held";
      return session;
    }
    Outcome refused = hostRun(c, kHeldArgs);
    for (const char* mode : kRefusingModes) s->expected[std::string("HOLD") + mode] = refused;
  }
  // A file that cannot be erased: on the host side, a read-only one.
  c.host->placeFile("FILES/OLD.ZIP", "old", true);
  s->expected["KILLHELD"] = hostRun(c, kKillArgs);
  s->expected["HOLD40"] = hostRun(c, kHeldArgs);
  s->expected["NODISK"] = hostRun(d, kCleanAllArgs);
  s->expected["TIRVA"] = hostRun(e, kTirvaArgs);

  // The kernel's side, in one boot.
  std::string batch = runLines(a, "WPNOSHR", kCleanArgs);
  batch += "A:\\SHARE.COM\r\n";
  batch += runLines(a, "WPSHARE", kCleanArgs);
  // The same database once more after SHARE met the failed commit.
  batch += runLines(a, "WPAGAIN", kCleanArgs);
  batch += "C:\r\nCD \\\r\nSET PATH=\r\nC:\\TIRVA.EXE >C:\\FREE.TXT\r\n";
  for (const char* mode : kRefusingModes) {
    batch +=
        runLines(c, std::string("HOLD") + mode, kHeldArgs, std::string(mode) + " DB\\FILESBBS.DAT");
  }
  batch += runLines(c, "KILLHELD", kKillArgs, "40 FILES\\OLD.ZIP");
  batch += runLines(c, "HOLD40", kHeldArgs, "40 DB\\FILESBBS.DAT");
  batch += runLines(d, "NODISK", kCleanAllArgs);
  batch += runLines(e, "TIRVA", kTirvaArgs);
  batch += kFreeDosEnd;

  FreeDosSession boot;
  boot.systemDir = freedos;
  boot.bootDir = a.dos->scratch().path();
  boot.bootReadOnly = true;
  boot.hardDisks = {cDisk.path(), d.dos->scratch().path(), e.dos->scratch().path()};
  boot.batch = batch;
  boot.tz = c.dos->environment().at("TZ");
  s->failure = runFreeDosSession(boot, &s->console);

  for (const std::string& name : {"WPNOSHR", "WPSHARE", "WPAGAIN", "HOLD42", "HOLD22", "HOLD20",
                                  "HOLD02", "KILLHELD", "HOLD40", "NODISK", "TIRVA"}) {
    Outcome outcome;
    char drive = name.rfind("WP", 0) == 0 ? 'A'
                 : name == "NODISK"       ? 'D'
                 : name == "TIRVA"        ? 'E'
                                          : 'C';
    outcome.out =
        replaced(readText(cDisk.hostPath(name + ".OUT")), std::string(1, drive) + ":\\", "C:\\");
    std::string level = readText(cDisk.hostPath(name + ".LVL"));
    outcome.code = level.empty() || level[0] < '0' || level[0] > '9' ? -1 : atoi(level.c_str());
    s->actual[name] = outcome;
    s->ready[name] = readText(cDisk.hostPath(name + ".RDY"));
  }
  s->freeAtPrompt = readText(cDisk.hostPath("FREE.TXT"));
  return session;
}

const Session& theSession() {
  static const Session session = runSession();
  return session;
}

// Compares the kernel's run name with build/kad's.
void expectAgreement(const std::string& name) {
  const Session& s = theSession();
  ASSERT_EQ(s.failure, "") << s.console;
  EXPECT_EQ(s.actual.at(name).out, s.expected.at(name).out) << name;
  EXPECT_EQ(s.actual.at(name).code, s.expected.at(name).code) << name;
}

void expectSameDatabase(char drive) {
  Session& s = const_cast<Session&>(theSession());
  ASSERT_EQ(s.failure, "") << s.console;
  const Tree& tree = treeOf(&s, drive);
  std::map<std::string, Bytes> expected = tree.databaseFiles(*tree.host);
  std::map<std::string, Bytes> actual = tree.databaseFiles(*tree.dos);
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    // The files that name the drive are compared with C in its place.
    Bytes mine = actual.at(name);
    if (drive != 'C') {
      std::string text(mine.begin(), mine.end());
      text = replaced(text, tree.drivePrefix(), "C:\\");
      mine.assign(text.begin(), text.end());
    }
    EXPECT_TRUE(sameBytes(mine, bytes)) << drive << ": " << name;
  }
}

// A write-protected database disk: the updates go to DOS's buffers, the
// commit meets the write-protect error (KAD.COM's critical-error handler
// fails it, so no prompt), and the run ends with the write error and
// errorlevel 6 instead of the errorlevel of accepted updates, with SHARE and
// without it.
TEST(KadComFreeDos, AWriteProtectedDatabaseDiskEndsWithTheWriteError) {
  expectAgreement("WPNOSHR");
  expectAgreement("WPSHARE");
}

// Under SHARE the failed commit is followed by a close that fails as well
// (the kernel cannot write the buffers it still holds), and the kernel keeps
// the file registered as open: until the machine restarts, the next run
// cannot open FILESBBS.DAT (the open ladder, errorlevel 1) and nothing more
// is written to it.
TEST(KadComFreeDos, TheFileStaysOpenUnderShareAfterAFailedCommit) {
  const Session& s = theSession();
  ASSERT_EQ(s.failure, "") << s.console;
  const std::string& out = s.actual.at("WPAGAIN").out;
  std::string ladder;
  for (int i = 0; i < 4; ++i) ladder += "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";
  EXPECT_NE(out.find("Processing " + ladder + "\r\nCould NOT Open C:\\DB\\FILESBBS.DAT \r\nDone."),
            std::string::npos)
      << out;
  EXPECT_EQ(s.actual.at("WPAGAIN").code, 1);
}

// With SHARE, a holder of FILESBBS.DAT in 42h, 22h, 20h or 02h keeps the
// read-write, deny-write open out: the marker four times, "Could NOT Open",
// errorlevel 1, as build/kad gives under a holder of its own locks; a holder
// in 40h (read-only, deny none) lets the run through.
TEST(KadComFreeDos, TheOpenLadderMeetsRealHolders) {
  for (const char* mode : kRefusingModes) {
    SCOPED_TRACE(mode);
    expectAgreement(std::string("HOLD") + mode);
    EXPECT_EQ(theSession().ready.at(std::string("HOLD") + mode), "HELD\r\n");
  }
  expectAgreement("HOLD40");
  EXPECT_EQ(theSession().ready.at("HOLD40"), "HELD\r\n");
}

// /D! of a file that another program holds: "Access Denied!" and the file
// stays (DOSBox, without SHARE, erases it); the record is deleted all the
// same. build/kad meets a read-only file instead.
TEST(KadComFreeDos, AKillOfAHeldFileIsAccessDenied) {
  expectAgreement("KILLHELD");
  const Session& s = theSession();
  EXPECT_NE(s.actual.at("KILLHELD").out.find("Access Denied!"), std::string::npos);
  EXPECT_EQ(s.ready.at("KILLHELD"), "HELD\r\n");
  Session& mutableSession = const_cast<Session&>(s);
  EXPECT_TRUE(fs::exists(treeOf(&mutableSession, 'C').dos->scratch().hostPath("FILES/OLD.ZIP")));
  expectSameDatabase('C');
}

// A download drive with no disk counts as a directory that is gone: /CA
// cleans its entries without an Abort, Retry, Fail prompt, and the run goes
// on to the next area.
TEST(KadComFreeDos, ADownloadDriveWithNoDiskIsCleanedWithoutAPrompt) {
  expectAgreement("NODISK");
  const std::string& out = theSession().actual.at("NODISK").out;
  EXPECT_NE(out.find("ONB.ZIP Cleaned Out"), std::string::npos) << out;
  EXPECT_NE(out.find("GONE.ZIP Cleaned Out"), std::string::npos) << out;
  EXPECT_EQ(theSession().actual.at("NODISK").code, 11);
  EXPECT_EQ(theSession().console.find("Abort"), std::string::npos) << theSession().console;
  expectSameDatabase('D');
}

// TIRVA is started with all but what KAD.COM keeps of the memory that the
// kernel leaves free: the stand-in that asks for more than a program that
// holds its whole segment leaves is loaded, with its arguments and errorlevel.
TEST(KadComFreeDos, TirvaIsStartedWithNearlyAllOfTheFreeMemory) {
  const Session& s = theSession();
  ASSERT_EQ(s.failure, "") << s.console;
  std::string free = s.freeAtPrompt;
  long atPrompt = takeMemoryFigure(&free);
  ASSERT_GT(atPrompt, 0) << s.freeAtPrompt;
  EXPECT_GT(kFreeDosStandInParagraphs + kSegmentParagraphs, atPrompt);
  EXPECT_LT(kFreeDosStandInParagraphs, atPrompt);

  std::string out = s.actual.at("TIRVA").out;
  long given = takeMemoryFigure(&out);
  EXPECT_GE(given, kFreeDosStandInParagraphs) << s.actual.at("TIRVA").out;
  EXPECT_EQ(s.expected.at("TIRVA").code, kStandInCode);
  EXPECT_EQ(out, s.expected.at("TIRVA").out + "  /Q  /B 5 S0");
  EXPECT_EQ(s.actual.at("TIRVA").code, kStandInCode);
  expectSameDatabase('E');
}

}  // namespace
}  // namespace kadetest
