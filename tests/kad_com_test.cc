// KAD.COM, the real DOS program, under DOSBox: each case is set up twice
// from the same fixture, once for build/kad (the DOS services over this
// host's INT 21h dispatcher) and once for DOSBox, and the console output, the
// errorlevel and the database files of the two runs must agree. One DOSBox
// session runs every case: a generated batch file mounts each case's scratch
// directory as C: in turn, runs KAD.COM there with the case's environment,
// redirects its output to a file of its own and records the errorlevel with
// an IF ERRORLEVEL ladder. The cases with an expectation of their own are
// those whose buffer or download paths cannot fit beside the program in its
// segment (/B32, and the next buffer past each row of the capacity table),
// the TIRVA.EXE that cannot be loaded, and the starts of the stand-in
// TIRVA.EXE, which shows the memory it was given and writes the environment
// block it was handed; the cases of paths written with "/" and of a long
// working directory also say what both sides are to print.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/compared_cases.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

// The paragraphs that the large stand-in asks for in all.
const unsigned kLargeStandInParagraphs = KADE_TIRVA_LARGE_PARAGRAPHS;
// The paragraphs of KAD.COM's 64 KB segment.
const unsigned kSegmentParagraphs = 0x1000;

FileEntry record(const std::string& name, uint16_t flags, uint16_t area = 1) {
  return comparedEntry(name, flags, area);
}

// A database of count inert areas (one passed-over record each) whose
// download paths are 20 characters long, C:\DOWNLOADS\AREA001 and on.
void manyAreas(ProgramFixture* kade, uint16_t count) {
  kade->writeManyAreas(count, "C:\\DOWNLOADS\\AREA%03u");
}

// About 1 KB of environment beside OPUS, TZ and PATH.
void largeEnvironment(ProgramFixture* kade) {
  for (int i = 0; i < 9; ++i) {
    kade->setEnv("FILLER" + std::to_string(i), std::string(100, static_cast<char>('A' + i)));
  }
}

struct ComCase {
  std::string name;
  std::function<void(ProgramFixture*)> setUp;
  std::vector<std::string> args;
  const char* tirva = KADE_TIRVA_STANDIN;  // the stand-in that the DOS side starts
  // A run that KAD.COM is to end for want of memory before its first area
  // (build/kad has the room): the areas it has found, and what it prints
  // before the message of errorlevel 2.
  uint16_t areasWithoutRoom = 0;
  const char* shortage = "";
  // The working directory, below drive C.
  std::string workingRel = "RUN";
  // What both sides are to print (texts with "\n") and end with; without it
  // only their agreement is judged.
  std::function<std::string(const ProgramFixture&)> expectedOut = nullptr;
  int expectedCode = 0;
  // FILESBBS.DAT as both sides are to leave it; without it only their
  // agreement is judged.
  std::function<Bytes()> expectedDat = nullptr;
};

// What KAD.COM can hold over a count of areas with download paths of 20
// characters and an environment of about 1 KB: the largest buffer (/B) that
// works, 0 for none; the rows of docs/kad-capacity.txt, which the README and
// the DOS KADE.DOC print.
struct Capacity {
  uint16_t areas;
  int largestBuffer;
};

const std::string kCapacityTable = std::string(KADE_SOURCE_DIR) + "/docs/kad-capacity.txt";

std::vector<Capacity> capacities() {
  std::vector<Capacity> rows;
  std::ifstream table(kCapacityTable);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned areas = 0;
    int buffer = -1;
    if (fields >> areas >> buffer) rows.push_back({static_cast<uint16_t>(areas), buffer});
  }
  return rows;
}

// Each row of the table as two cases: its largest buffer works and the next
// one does not fit (the buffer, or, when no buffer works, the block of the
// download paths). Over the largest count of areas, a run that names one area
// has the room that /A has not.
std::vector<ComCase> capacityCases() {
  std::vector<ComCase> cases;
  const std::vector<Capacity> rows = capacities();
  if (rows.empty()) {
    cases.push_back({"CapacityTableIsRead", [](ProgramFixture*) { FAIL() << kCapacityTable; }, {}});
    return cases;
  }
  const uint16_t most = rows.back().areas;
  cases.push_back({"OneAreaNamedOver" + std::to_string(most) + "Areas",
                   [most](ProgramFixture* kade) {
                     manyAreas(kade, most);
                     largeEnvironment(kade);
                   },
                   {"A.ZIP", "/D", "5"}});
  for (const Capacity& row : rows) {
    uint16_t areas = row.areas;
    auto setUp = [areas](ProgramFixture* kade) {
      manyAreas(kade, areas);
      largeEnvironment(kade);
    };
    std::string over = "Over" + std::to_string(areas) + "Areas";
    std::string largest = std::to_string(row.largestBuffer);
    std::string next = std::to_string(row.largestBuffer + 1);
    if (row.largestBuffer > 0) {
      std::string name = "Buffer";
      name.append(largest).append(over);
      cases.push_back({name, setUp, {"A.ZIP", "/D", "/A", "/B" + largest}});
    }
    std::string tooLargeName = "Buffer";
    tooLargeName.append(next).append(over).append("DoesNotFit");
    ComCase tooLarge = {tooLargeName, setUp, {"A.ZIP", "/D", "/A", "/B" + next}};
    tooLarge.areasWithoutRoom = areas;
    tooLarge.shortage = row.largestBuffer > 0 ? "" : "\nDownload Path";
    cases.push_back(tooLarge);
  }
  return cases;
}

// A rename of a file marked missing with TIRVA to follow.
void renameForTirva(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, [] {
    FilesDat dat;
    dat.add(record("OLD.ZIP", dbwriter::kRecMissing));
    return dat.bytes();
  }());
  kade->installReindexer(kStandInCode);
}

// 60 characters below the root, in 8.3 parts: C:\ and these, with the
// separator, are 64, one more than the database path holds.
const char kLongWorkingDir[] = "RUN/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GG";

std::vector<ComCase> comCases() {
  std::vector<ComCase> cases = {
      {"Usage", [](ProgramFixture*) {}, {}},
      // The default time zone goes into an environment block of the heap,
      // after the one-second pause on the DOS clock.
      {"UsageWithoutTimeZone", [](ProgramFixture* kade) { kade->unsetEnv("TZ"); }, {}},
      {"RenameWithTheNewFilePresent",
       setUpRenameWithTheNewFilePresent,
       {"OLD.ZIP", "NEW.ZIP", "1"}},
      {"KillErasesTheFile", setUpKillErasesTheFile, {"OLD.ZIP", "/D!", "1"}},
      {"Clean", setUpClean, {"*.ZIP", "/C", "1"}},
      {"Undelete", setUpUndelete, {"A.ZIP", "/DU", "1"}},
      {"ContinuationWithTheSmallestBuffer", setUpContinuation, {"A.ZIP", "/D", "/B1", "1"}},
      {"TaskActive", setUpTaskActive, {"A.ZIP", "/D", "/A"}},
      {"MissingAreaIndex", setUpMissingAreaIndex, {"A.ZIP", "/D", "/A"}},
      {"DefaultBufferOver500Areas",
       [](ProgramFixture* kade) { manyAreas(kade, 500); },
       {"A.ZIP", "/D", "/A"}},
      {"StartsTirva", renameForTirva, {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"}},
      // TIRVA is given the environment block with the default time zone.
      {"StartsTirvaWithoutTimeZone",
       [](ProgramFixture* kade) {
         renameForTirva(kade);
         kade->unsetEnv("TZ");
       },
       {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"}},
      // A TIRVA that needs more than a program holding its whole segment
      // leaves free: KAD.COM gives back its heap before starting it, and
      // keeps the 1 KB environment block that it hands over.
      {"StartsATirvaThatNeedsNearlyAllMemory",
       [](ProgramFixture* kade) {
         renameForTirva(kade);
         largeEnvironment(kade);
       },
       {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"},
       KADE_TIRVA_LARGE_STANDIN},
      // One that asks for more than DOS has: the load fails after the heap
      // has been given back, and the run ends as when TIRVA is not found.
      {"TirvaThatCannotBeLoaded",
       renameForTirva,
       {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"},
       KADE_TIRVA_TOO_LARGE_STANDIN},
      {"Buffer32",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A.ZIP", "/D", "/A", "/B32"}},
      // "/" separates directories as "\" does.
      {"NameWithASlashShowsTheUsage",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A/B.ZIP", "/D", "1"},
       KADE_TIRVA_STANDIN,
       0,
       "",
       "RUN",
       usageOut,
       1},
      {"OpusWithSlashes",
       setUpOpusWithSlashes,
       {"A.ZIP", "B.ZIP", "1"},
       KADE_TIRVA_STANDIN,
       0,
       "",
       "RUN",
       opusWithSlashesOut,
       0},
      // The file under the stored name is there: the rename is cancelled.
      {"RenameInADownloadDirWithSlashes",
       setUpSlashedDownloadDir,
       {"GAME2.ARC", "GAME2.ZIP", "1"},
       KADE_TIRVA_STANDIN,
       0,
       "",
       "RUN",
       renameInSlashedDirOut,
       0,
       [] { return gameAndTetris(dbwriter::kRecDeleted); }},
      // No file: the undeleted record is marked missing.
      {"UndeleteInADownloadDirWithSlashes",
       setUpSlashedDownloadDir,
       {"*.ZIP", "/DU", "1"},
       KADE_TIRVA_STANDIN,
       0,
       "",
       "RUN",
       undeleteInSlashedDirOut,
       11,
       [] { return gameAndTetris(dbwriter::kRecMissing); }},
      // A FILESBBS.DAT in a working directory too long to be the database
      // path: the run ends before the database that BBS.PRM names is opened.
      {"FilesDatabaseInAWorkingDirectoryTooLong",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("A.ZIP", dbwriter::kRecMissing));
           return dat.bytes();
         }());
         kade->scratch().write(std::string(kLongWorkingDir) + "/FILESBBS.DAT", "x");
       },
       {"A.ZIP", "B.ZIP", "1"},
       KADE_TIRVA_STANDIN,
       0,
       "",
       kLongWorkingDir,
       [](const ProgramFixture& kade) {
         return kade.banner() + "\nPRM File = C:\\DB\\BBS.PRM,  Task = 00" + kade.finishLines(1, 0);
       },
       1},
  };
  std::vector<ComCase> capacity = capacityCases();
  cases.insert(cases.end(), capacity.begin(), capacity.end());
  for (const PathCase& path : pathCases()) {
    ComCase c;
    c.name = path.name;
    c.setUp = path.setUp;
    c.args = path.args;
    c.expectedOut = path.expectedOut;
    c.expectedCode = path.expectedCode(Build::kDos);
    if (path.expectedDat != nullptr)
      c.expectedDat = [path] { return path.expectedDat(Build::kDos); };
    cases.push_back(c);
  }
  return cases;
}

// The outcome of one run: console bytes, errorlevel, the database files.
struct Outcome {
  std::string out;
  int code = -1;
  std::map<std::string, Bytes> files;
  bool killed = false;  // FILES/OLD.ZIP is gone
  // The entries that KAD.COM is to see, each with CR LF; on KAD.COM's side
  // what SET shows right before the run.
  std::string environment;
  // KAD.COM's side: the entries of the environment block that the stand-in
  // TIRVA.EXE was given, each with CR LF.
  std::string tirvaEnvironment;
};

std::map<std::string, Bytes> databaseFiles(const ProgramFixture& kade) {
  std::map<std::string, Bytes> files;
  for (const char* name : kDatabaseFiles) {
    if (access(kade.scratch().hostPath(std::string("DB/") + name).c_str(), F_OK) == 0) {
      files[name] = kade.readDbFile(name);
    }
  }
  return files;
}

bool oldFileGone(const ProgramFixture& kade) {
  return access(kade.scratch().hostPath("FILES/OLD.ZIP").c_str(), F_OK) != 0;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment entries that the DOS side is given: the fixture's, less
// the host dispatcher's drive mapping and the sanitizers' settings.
bool dosVariable(const std::string& name) {
  return name != "KADE_DRIVE_C" && name.find("SAN_OPTIONS") == std::string::npos;
}

struct Session {
  std::vector<ComCase> cases;
  std::vector<Outcome> expected;  // build/kad
  std::vector<Outcome> actual;    // KAD.COM
  std::string standInBefore;      // what the stand-in shows before the first run
  std::string strategyAfter;      // what the stand-in shows after every run
  std::string failure;            // why the session could not run
};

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

// Runs every case on both sides, DOSBox once.
Session runSession() {
  Session result;
  Session* session = &result;
  session->cases = comCases();
  const size_t count = session->cases.size();
  if (access(KADE_COM_PROGRAM, R_OK) != 0 || access(KADE_TIRVA_STANDIN, R_OK) != 0 ||
      access(KADE_TIRVA_LARGE_STANDIN, R_OK) != 0 ||
      access(KADE_TIRVA_TOO_LARGE_STANDIN, R_OK) != 0) {
    session->failure = "KAD.COM or a stand-in TIRVA.EXE was not built";
    return result;
  }
  if (access(KADE_DOSBOX, X_OK) != 0) {
    session->failure = "DOSBox was not found (" KADE_DOSBOX "): apt-get install dosbox";
    return result;
  }
  std::vector<std::unique_ptr<ProgramFixture>> hostSide;
  std::vector<std::unique_ptr<ProgramFixture>> dosSide;
  static ScratchDir shared;  // D: the program, the batch file, the results
  std::filesystem::copy_file(KADE_COM_PROGRAM, shared.hostPath("KAD.COM"),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(KADE_TIRVA_STANDIN, shared.hostPath("TIRVA.EXE"),
                             std::filesystem::copy_options::overwrite_existing);

  // The stand-in shows the memory at the prompt before the first run, in
  // the environment that the last run leaves (the cases' entries unset).
  std::string batch = "@ECHO OFF\r\nSET PATH=\r\nD:\\TIRVA.EXE >D:\\BEFORE.TXT\r\n";
  for (size_t i = 0; i < count; ++i) {
    const ComCase& c = session->cases[i];
    hostSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    dosSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    ProgramFixture& host = *hostSide.back();
    ProgramFixture& dos = *dosSide.back();
    c.setUp(&host);
    c.setUp(&dos);
    if (access(dos.scratch().hostPath("BIN/TIRVA.EXE").c_str(), F_OK) == 0) {
      std::filesystem::copy_file(c.tirva, dos.scratch().hostPath("BIN/TIRVA.EXE"),
                                 std::filesystem::copy_options::overwrite_existing);
    }

    RunResult result = host.run(c.args, c.workingRel);
    Outcome expected;
    expected.out = result.out;
    expected.code = result.exitCode;
    expected.files = databaseFiles(host);
    expected.killed = oldFileGone(host);
    session->expected.push_back(expected);

    std::string n = std::to_string(i);
    std::string line = "D:\\KAD.COM";
    for (const std::string& arg : c.args) line.append(" ").append(arg);
    std::string workingDir = c.workingRel;
    for (char& ch : workingDir) {
      if (ch == '/') ch = '\\';
    }
    batch.append("Z:\\MOUNT C ").append(dos.scratch().path()).append("\r\nC:\r\n");
    batch.append("CD \\").append(workingDir).append("\r\n");
    for (const auto& [name, value] : dos.environment()) {
      if (dosVariable(name))
        batch.append("SET ").append(name).append("=").append(value).append("\r\n");
    }
    batch += "SET >D:\\ENV" + n + ".TXT\r\n";
    batch.append(line).append(" >D:\\OUT").append(n).append(".TXT\r\n");
    batch += "CALL D:\\LADDER.BAT " + n + "\r\n";
    for (const auto& [name, value] : dos.environment()) {
      if (dosVariable(name)) batch += "SET " + name + "=\r\n";
    }
    batch += "D:\r\nZ:\\MOUNT -u C\r\n";
  }
  // The errorlevel ladder: IF ERRORLEVEL n holds for every n up to the
  // errorlevel, so the last SET that runs names it.
  std::string ladder = "@ECHO OFF\r\n";
  for (int level = 0; level < 256; ++level) {
    ladder +=
        "IF ERRORLEVEL " + std::to_string(level) + " SET LEVEL=" + std::to_string(level) + "\r\n";
  }
  ladder += "ECHO %LEVEL% >D:\\LEVEL%1.TXT\r\nSET LEVEL=\r\n";
  shared.write("LADDER.BAT", ladder);
  // The allocation strategy as every run has left it, and the memory that a
  // program is given at the prompt.
  batch += "D:\\TIRVA.EXE >D:\\STRATEGY.TXT\r\n";
  shared.write("RUN.BAT", batch);
  // DOSBox gives files the times of its own time zone: the same TZ as the
  // DOS side's.
  session->failure = runDosBoxSession(KADE_DOSBOX, shared, dosSide.front()->environment().at("TZ"));
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    Outcome actual;
    actual.out = readText(shared.hostPath("OUT" + n + ".TXT"));
    std::string level = readText(shared.hostPath("LEVEL" + n + ".TXT"));
    actual.code = level.empty() || level[0] < '0' || level[0] > '9' ? -1 : atoi(level.c_str());
    actual.environment = readText(shared.hostPath("ENV" + n + ".TXT"));
    for (const auto& [name, value] : dosSide[i]->environment()) {
      if (dosVariable(name)) {
        session->expected[i].environment.append(name).append("=").append(value).append("\r\n");
      }
    }
    for (const char& c : readText(dosSide[i]->scratch().hostPath("RUN/TIRVAENV.TXT"))) {
      actual.tirvaEnvironment += c == '\0' ? std::string("\r\n") : std::string(1, c);
    }
    actual.files = databaseFiles(*dosSide[i]);
    actual.killed = oldFileGone(*dosSide[i]);
    session->actual.push_back(actual);
  }
  session->standInBefore = readText(shared.hostPath("BEFORE.TXT"));
  session->strategyAfter = readText(shared.hostPath("STRATEGY.TXT"));
  return result;
}

const Session& theSession() {
  static const Session session = runSession();
  return session;
}

class KadComTest : public ::testing::TestWithParam<size_t> {};

std::string caseName(const ::testing::TestParamInfo<size_t>& info) {
  return comCases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Cases, KadComTest, ::testing::Range<size_t>(0, comCases().size()),
                         caseName);

TEST_P(KadComTest, AgreesWithTheDosBuildOnThisHost) {
  const Session& session = theSession();
  ASSERT_EQ(session.failure, "");
  const ComCase& c = session.cases[GetParam()];
  const Outcome& expected = session.expected[GetParam()];
  const Outcome& actual = session.actual[GetParam()];
  std::string actualOut = actual.out;
  std::string out = expected.out;
  int code = expected.code;
  if (c.name == "Buffer32") {
    // build/kad has the room; KAD.COM ends at its first buffer.
    ProgramFixture kade(Build::kDos);
    ASSERT_EQ(code, 0);
    out = kade.lineEnds(kade.runStart() + "\nADX Buffer" + kade.finishLines(2, 0));
    code = 2;
  } else if (c.areasWithoutRoom != 0) {
    // build/kad has the room; KAD.COM ends where it asks for the block.
    ProgramFixture kade(Build::kDos);
    ASSERT_EQ(code, 0);
    const std::string processing = "\r\nProcessing ";
    size_t at = out.find(processing);
    ASSERT_NE(at, std::string::npos) << out;
    out = out.substr(0, at + processing.size()) +
          kade.lineEnds(c.shortage + kade.finishLines(2, c.areasWithoutRoom));
    code = 2;
  } else if (c.name == "TirvaThatCannotBeLoaded") {
    // build/kad starts its TIRVA; KAD.COM's fails to load and the run ends
    // with the errorlevel of a TIRVA that cannot be started.
    ASSERT_EQ(code, kStandInCode);
    out += "\r\nErrorlevel: 10\r\n";
    code = 10;
  } else if (c.name.rfind("Starts", 0) == 0) {
    // The stand-in writes its command tail (each argument after one blank,
    // and the option words begin with one), the allocation strategy it
    // finds (0, first fit, as it was before the run) and the memory it was
    // given behind the run's output.
    ASSERT_EQ(code, kStandInCode);
    out += "  /Q  /B 5 S0";
    long given = takeMemoryFigure(&actualOut);
    // It was given the run's environment, with the default time zone when
    // the run had none.
    std::string entries = expected.environment;
    if (entries.find("TZ=") == std::string::npos) entries += "TZ=PST08\r\n";
    std::istringstream lines(entries);
    for (std::string entry; std::getline(lines, entry);) {
      EXPECT_NE(actual.tirvaEnvironment.find(entry + "\n"), std::string::npos) << entry;
    }
    if (std::string(c.tirva) == KADE_TIRVA_LARGE_STANDIN) {
      EXPECT_GE(given, static_cast<long>(kLargeStandInParagraphs)) << actual.out;
    } else {
      EXPECT_GT(given, 0) << actual.out;
    }
  }
  if (c.expectedOut != nullptr) {
    ProgramFixture kade(Build::kDos);
    EXPECT_EQ(out, kade.lineEnds(c.expectedOut(kade))) << "build/kad";
    EXPECT_EQ(code, c.expectedCode) << "build/kad";
  }
  if (c.expectedDat != nullptr) {
    EXPECT_TRUE(sameBytes(expected.files.at("FILESBBS.DAT"), c.expectedDat())) << "build/kad";
  }
  // The DOS side has the case's environment (a full one would drop entries).
  std::istringstream entries(expected.environment);
  for (std::string entry; std::getline(entries, entry);) {
    EXPECT_NE(actual.environment.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(actualOut, out);
  EXPECT_EQ(actual.code, code);
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    EXPECT_TRUE(sameBytes(actual.files.at(name), bytes)) << name;
  }
  EXPECT_EQ(actual.killed, expected.killed);
}

// After every run, TIRVA's started or not, the allocation strategy and the
// memory that a program is given at the prompt are as before the first.
TEST(KadComSession, LeavesTheAllocationStrategyAndTheFreeMemoryAsTheyWere) {
  const Session& session = theSession();
  ASSERT_EQ(session.failure, "");
  std::string before = session.standInBefore;
  std::string after = session.strategyAfter;
  long memoryBefore = takeMemoryFigure(&before);
  EXPECT_GT(memoryBefore, 0) << session.standInBefore;
  EXPECT_EQ(takeMemoryFigure(&after), memoryBefore);
  EXPECT_EQ(after, " S0");
}

// The large stand-in could not be loaded beside a program that held its
// whole segment: what it asks for is more than what a program is given at
// the prompt, less 64 KB.
TEST(KadComSession, TheLargeStandInNeedsMoreThanAWholeSegmentLeaves) {
  const Session& session = theSession();
  ASSERT_EQ(session.failure, "");
  std::string strategy = session.strategyAfter;
  long atPrompt = takeMemoryFigure(&strategy);
  ASSERT_GT(atPrompt, 0) << session.strategyAfter;
  EXPECT_GT(kLargeStandInParagraphs + kSegmentParagraphs, static_cast<unsigned long>(atPrompt));
  EXPECT_LT(kLargeStandInParagraphs, static_cast<unsigned long>(atPrompt));
}

}  // namespace
}  // namespace kadetest
