// KAD.COM, the real DOS program, under DOSBox: each case is set up twice
// from the same fixture, once for build/kad (the DOS services over this
// host's INT 21h dispatcher) and once for DOSBox, and the console output, the
// errorlevel and the database files of the two runs must agree. One DOSBox
// session runs every case: a generated batch file mounts each case's scratch
// directory as C: in turn, runs KAD.COM there with the case's environment,
// redirects its output to a file of its own and records the errorlevel with
// an IF ERRORLEVEL ladder. /B32, whose 65,200-byte buffer cannot fit beside
// the program in its segment, has an expectation of its own for KAD.COM; the
// cases of paths written with "/" and of a long working directory also say
// what both sides are to print.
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

#include "tests/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

const char kDatabaseFiles[][13] = {"BBS.PRM", "FILESBBS.ADX", "SYSFILE.DAT", "FILESBBS.DAT"};
// What the stand-in TIRVA.EXE ends with.
const int kStandInCode = 7;

FileEntry record(const std::string& name, uint16_t flags, uint16_t area = 1) {
  FileEntry e;
  e.areaNumber = area;
  e.fileName = name;
  e.downloadPriv = kAreaDownloadPriv;
  e.fileSize = 99;
  e.fileDate = 0x1234;
  e.fileTime = 0x5678;
  e.recordFlags = flags;
  e.text1 = "A file of area " + std::to_string(area);
  e.text3 = "uploader";
  return e;
}

// A database of count inert areas (one passed-over record each) whose
// download paths are 20 characters long, C:\DOWNLOADS\AREA001 and on.
void manyAreas(ProgramFixture* kade, uint16_t count) {
  Database database;
  kade->writeDatabase(database);
  FilesDat dat;
  dbwriter::AreaIndex index(dbwriter::AdxLayout::kNew);
  dbwriter::SysFile sys;
  for (uint16_t area = 1; area <= count; ++area) {
    index.add(area, dat.add(record("OTHER.TXT", dbwriter::kRecSkip, area)));
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    definition.downloadPriv = kAreaDownloadPriv;
    definition.first = "Area " + std::to_string(area);
    char path[32];
    snprintf(path, sizeof path, "C:\\DOWNLOADS\\AREA%03u", static_cast<unsigned>(area));
    definition.downloadPath = path;
    sys.add(definition);
  }
  kade->writeDbFile("FILESBBS.ADX", index.bytes());
  kade->writeDbFile("SYSFILE.DAT", sys.bytes());
  kade->writeDbFile("FILESBBS.DAT", dat.bytes());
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

// Area 1 with GAME2.ARC, whose file lies in its download directory, and the
// deleted TETRIS.ZIP, whose file does not; SYSFILE.DAT writes the directory
// C:/FILES/.
Bytes gameAndTetris(uint16_t tetrisFlags) {
  FilesDat dat;
  dat.add(record("GAME2.ARC", 0));
  dat.add(record("TETRIS.ZIP", tetrisFlags));
  return dat.bytes();
}

void slashedDownloadDir(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, gameAndTetris(dbwriter::kRecDeleted));
  kade->writeDownloadDirs({1}, slashed(kade->programDir(kDownloadDirRel)));
  kade->placeFile("FILES/GAME2.ARC", "old");
}

// What a run over slashedDownloadDir prints from "Processing " on.
std::string processedArea1(const ProgramFixture& kade, const std::string& status,
                           uint32_t cancelled, uint32_t accepted, int code) {
  Totals totals;
  totals.cancelled = cancelled;
  totals.accepted = accepted;
  totals.filesProcessed = 2;
  totals.areasProcessed = 1;
  totals.totalAreasFound = 1;
  return "\nProcessing Area:   N/A " + areaMark(1) + status + " \b\n" +
         kade.finishWith(code, totals, accepted > 0 ? kConvenienceAdvice : "");
}

// 60 characters below the root, in 8.3 parts: C:\ and these, with the
// separator, are 64, one more than the database path holds.
const char kLongWorkingDir[] = "RUN/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GG";

std::vector<ComCase> comCases() {
  return {
      {"Usage", [](ProgramFixture*) {}, {}},
      // The default time zone goes into an environment block of the heap,
      // after the one-second pause on the DOS clock.
      {"UsageWithoutTimeZone", [](ProgramFixture* kade) { kade->unsetEnv("TZ"); }, {}},
      {"RenameWithTheNewFilePresent",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("OLD.ZIP", dbwriter::kRecMissing));
           dat.add(record("OTHER.ZIP", 0));
           return dat.bytes();
         }());
         kade->placeFile("FILES/NEW.ZIP", "new content");
       },
       {"OLD.ZIP", "NEW.ZIP", "1"}},
      {"KillErasesTheFile",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("OLD.ZIP", 0));
           dat.add(record("KEEP.ZIP", 0));
           return dat.bytes();
         }());
         kade->placeFile("FILES/OLD.ZIP", "old");
         kade->placeFile("FILES/KEEP.ZIP", "keep");
       },
       {"OLD.ZIP", "/D!", "1"}},
      {"Clean",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("GONE.ZIP", dbwriter::kRecMissing));
           dat.add(record("HERE.ZIP", dbwriter::kRecMissing));
           return dat.bytes();
         }());
         kade->placeFile("FILES/HERE.ZIP", "here");
       },
       {"*.ZIP", "/C", "1"}},
      {"Undelete",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("A.ZIP", dbwriter::kRecDeleted));
           dat.add(record("B.ZIP", dbwriter::kRecDeleted));
           return dat.bytes();
         }());
       },
       {"A.ZIP", "/DU", "1"}},
      {"ContinuationWithTheSmallestBuffer",
       [](ProgramFixture* kade) {
         // Area 1 runs over 2048-byte chunks into a record of area 2, whose
         // continuation leads back to area 1's last record.
         FilesDat dat;
         FileEntry first = record("A.ZIP", 0);
         first.text1.assign(1990, 'x');
         dat.add(first);
         dat.add(record("A.ZIP", 0));
         uint32_t bridge = dat.add(record("B.ZIP", 0, 2));
         uint32_t area2 = dat.add(record("A.ZIP", 0, 2));
         uint32_t last = dat.add(record("A.ZIP", 0));
         dat.setContinuation(bridge, last);
         kade->writeRecords({{1, 0}, {2, area2}}, dat.bytes());
       },
       {"A.ZIP", "/D", "/B1", "1"}},
      {"TaskActive",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1, 2}});
         kade->scratch().write("DB/ACTIVE00.DAT", std::string("x"));
       },
       {"A.ZIP", "/D", "/A"}},
      {"MissingAreaIndex",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1}});
         unlink(kade->scratch().hostPath("DB/FILESBBS.ADX").c_str());
       },
       {"A.ZIP", "/D", "/A"}},
      {"DefaultBufferOver500Areas",
       [](ProgramFixture* kade) { manyAreas(kade, 500); },
       {"A.ZIP", "/D", "/A"}},
      {"Buffer12Over200AreasWithALargeEnvironment",
       [](ProgramFixture* kade) {
         manyAreas(kade, 200);
         largeEnvironment(kade);
       },
       {"A.ZIP", "/D", "/A", "/B12"}},
      // The largest buffer that the README promises over 100 areas.
      {"Buffer15Over100Areas",
       [](ProgramFixture* kade) { manyAreas(kade, 100); },
       {"A.ZIP", "/D", "/A", "/B15"}},
      {"StartsTirva",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("OLD.ZIP", dbwriter::kRecMissing));
           return dat.bytes();
         }());
         kade->installReindexer(kStandInCode);
       },
       {"OLD.ZIP", "NEW.ZIP", "1", "/RQ5"}},
      {"Buffer32",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A.ZIP", "/D", "/A", "/B32"}},
      // "/" separates directories as "\" does.
      {"NameWithASlashShowsTheUsage",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {"A/B.ZIP", "/D", "1"},
       "RUN",
       [](const ProgramFixture& kade) { return kade.banner() + kade.usage(); },
       1},
      {"OpusWithSlashes",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1}});
         kade->setEnv("OPUS", "C:/DB/BBS");
       },
       {"A.ZIP", "B.ZIP", "1"},
       "RUN",
       [](const ProgramFixture& kade) {
         return kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
                kade.endAfterProcessing({1}, 1);
       },
       0},
      // The file under the stored name is there: the rename is cancelled.
      {"RenameInADownloadDirWithSlashes",
       slashedDownloadDir,
       {"GAME2.ARC", "GAME2.ZIP", "1"},
       "RUN",
       [](const ProgramFixture& kade) {
         return kade.runStart() + "\nChanging GAME2.ARC to GAME2.ZIP in Area 1.\n" +
                processedArea1(kade, "", 1, 0, 0);
       },
       0,
       [] { return gameAndTetris(dbwriter::kRecDeleted); }},
      // No file: the undeleted record is marked missing.
      {"UndeleteInADownloadDirWithSlashes",
       slashedDownloadDir,
       {"*.ZIP", "/DU", "1"},
       "RUN",
       [](const ProgramFixture& kade) {
         return kade.runStart() + "\nUnDeleting *.ZIP in Area 1.\n" +
                processedArea1(kade, operationStatus("TETRIS.ZIP", "UnDeleted      "), 0, 1, 11);
       },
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
       kLongWorkingDir,
       [](const ProgramFixture& kade) {
         return kade.banner() + "\nPRM File = C:\\DB\\BBS.PRM,  Task = 00" + kade.finishLines(1, 0);
       },
       1},
  };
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
  std::string strategyAfter;      // what the stand-in shows after every run
  std::string failure;            // why the session could not run
};

// Runs every case on both sides, DOSBox once.
Session runSession() {
  Session result;
  Session* session = &result;
  session->cases = comCases();
  const size_t count = session->cases.size();
  if (access(KADE_COM_PROGRAM, R_OK) != 0 || access(KADE_TIRVA_STANDIN, R_OK) != 0) {
    session->failure = "KAD.COM or the stand-in TIRVA.EXE was not built";
    return result;
  }
  std::vector<std::unique_ptr<ProgramFixture>> hostSide;
  std::vector<std::unique_ptr<ProgramFixture>> dosSide;
  static ScratchDir shared;  // D: the program, the batch file, the results
  std::filesystem::copy_file(KADE_COM_PROGRAM, shared.hostPath("KAD.COM"),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(KADE_TIRVA_STANDIN, shared.hostPath("TIRVA.EXE"),
                             std::filesystem::copy_options::overwrite_existing);

  std::string batch = "@ECHO OFF\r\n";
  for (size_t i = 0; i < count; ++i) {
    const ComCase& c = session->cases[i];
    hostSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    dosSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    ProgramFixture& host = *hostSide.back();
    ProgramFixture& dos = *dosSide.back();
    c.setUp(&host);
    c.setUp(&dos);
    if (access(dos.scratch().hostPath("BIN/TIRVA.EXE").c_str(), F_OK) == 0) {
      std::filesystem::copy_file(KADE_TIRVA_STANDIN, dos.scratch().hostPath("BIN/TIRVA.EXE"),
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
  // The allocation strategy as every run has left it.
  batch += "D:\\TIRVA.EXE >D:\\STRATEGY.TXT\r\n";
  shared.write("RUN.BAT", batch);
  shared.write("DOSBOX.CON",
               "[sdl]\nusescancodes=false\n"
               "[dosbox]\nmemsize=16\n"
               "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
               "[mixer]\nnosound=true\n"
               "[speaker]\npcspeaker=false\n"
               "[sblaster]\nsbtype=none\n"
               "[midi]\nmpu401=none\n"
               "[serial]\nserial1=disabled\nserial2=disabled\n"
               "[autoexec]\nMOUNT D " +
                   shared.path() + "\nD:\nCALL D:\\RUN.BAT\nEXIT\n");

  // DOSBox gives files the times of its own time zone: the same TZ as the
  // DOS side's.
  RunRequest request;
  request.executable = "/usr/bin/dosbox";
  request.args = {"-conf", shared.hostPath("DOSBOX.CON"), "-noconsole"};
  request.environment = {{"SDL_VIDEODRIVER", "dummy"},
                         {"SDL_AUDIODRIVER", "dummy"},
                         {"TZ", dosSide.front()->environment().at("TZ")},
                         {"HOME", shared.path()},
                         {"PATH", "/usr/bin:/bin"}};
  request.workingDir = shared.path();
  request.timeoutSeconds = 300;
  RunResult dosbox = runProgram(request);
  if (dosbox.timedOut || dosbox.exitCode != 0) {
    session->failure = "DOSBox did not finish: exit " + std::to_string(dosbox.exitCode) +
                       (dosbox.timedOut ? " (timed out)" : "") + "\n" + dosbox.err;
  }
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
    actual.files = databaseFiles(*dosSide[i]);
    actual.killed = oldFileGone(*dosSide[i]);
    session->actual.push_back(actual);
  }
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
  std::string out = expected.out;
  int code = expected.code;
  if (c.name == "Buffer32") {
    // build/kad has the room; KAD.COM ends at its first buffer.
    ProgramFixture kade(Build::kDos);
    ASSERT_EQ(code, 0);
    out = kade.lineEnds(kade.runStart() + "\nADX Buffer" + kade.finishLines(2, 0));
    code = 2;
  } else if (c.name == "StartsTirva") {
    // The stand-in writes its command tail (each argument after one blank,
    // and the option words begin with one) and the allocation strategy it
    // finds (0, first fit, as it was before the run) behind the run's output.
    ASSERT_EQ(code, kStandInCode);
    out += "  /Q  /B 5 S0";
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
  EXPECT_EQ(actual.out, out);
  EXPECT_EQ(actual.code, code);
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    EXPECT_TRUE(sameBytes(actual.files.at(name), bytes)) << name;
  }
  EXPECT_EQ(actual.killed, expected.killed);
}

TEST(KadComSession, LeavesTheAllocationStrategyAsItWas) {
  const Session& session = theSession();
  ASSERT_EQ(session.failure, "");
  EXPECT_EQ(session.strategyAfter, " S0");
}

}  // namespace
}  // namespace kadetest
