// The release archives and the Debian package that the dist target makes
// (dist/make-dist), and the DOS archive's maintenance batch file at work. One
// process: the dist target is built once, then each archive is checked for
// exactly its members, the programs as built, CR LF text and the limits of
// KADE.DOC and FILE_ID.DIZ; the package is unpacked into a scratch root, its
// programs run from there, and lintian must find no error. KADEMNT.BAT and
// KAD.COM, as the DOS archive holds them, run under DOSBox over fixtures
// whose runs end with each errorlevel of the ladder, beside a stand-in
// TIRVA.EXE that says when it is started, and the batch file's transcript
// must be the branches for the errorlevels that build/kad gives on the same
// fixtures. A tool that is missing fails the tests.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

extern char** environ;

namespace kadetest {
namespace {

using dbwriter::FilesDat;

const std::string kDistDir = std::string(KADE_BUILD_DIR) + "/dist";

std::string versionDigits() {
  std::string digits;
  for (const char* c = kProgramVersion; *c != '\0'; ++c) {
    if (*c != '.') digits += *c;
  }
  return digits;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

// Runs one of the system's tools (/usr/bin/NAME) in the C locale.
RunResult runTool(const std::string& name, const std::vector<std::string>& args,
                  int timeoutSeconds = 120) {
  RunRequest request;
  request.executable = "/usr/bin/" + name;
  request.args = args;
  request.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"HOME", "/tmp"}};
  request.workingDir = "/";
  request.timeoutSeconds = timeoutSeconds;
  return runProgram(request);
}

::testing::AssertionResult toolsInstalled(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (access(("/usr/bin/" + name).c_str(), X_OK) != 0) {
      return ::testing::AssertionFailure() << name << " is not installed";
    }
  }
  return ::testing::AssertionSuccess();
}

// The lines of a text whose every line ends with CR LF and holds printable
// ASCII only; a failure names the first line that does not.
::testing::AssertionResult crlfLines(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      return ::testing::AssertionFailure() << "line " << lines->size() + 1 << " has no CR LF";
    }
    std::string line = text.substr(start, end - start);
    for (char c : line) {
      if (c < ' ' || c > '~') {
        return ::testing::AssertionFailure()
               << "line " << lines->size() + 1 << " holds byte " << int(c) << ": " << line;
      }
    }
    lines->push_back(line);
    start = end + 2;
  }
  return ::testing::AssertionSuccess();
}

size_t longestLine(const std::vector<std::string>& lines) {
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  return longest;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The words of a text, one blank between each two: what a reader sees of
// filled text wherever its lines break.
std::string flowed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// ---- The dist target, built once.

const RunResult& distBuild() {
  static const RunResult result = [] {
    RunRequest request;
    request.executable = KADE_CMAKE_COMMAND;
    request.args = {"--build", KADE_BUILD_DIR, "--target", "dist"};
    request.environment = currentEnvironment();
    request.workingDir = KADE_BUILD_DIR;
    request.timeoutSeconds = 600;
    return runProgram(request);
  }();
  return result;
}

TEST(Dist, TheTargetMakesTheArchivesAndThePackage) {
  const RunResult& build = distBuild();
  EXPECT_EQ(build.exitCode, 0) << build.out << build.err;
}

struct ArchiveCase {
  std::string testName;
  std::string name;
  std::string program;  // the program on this machine
  bool expected;        // whether the archive is to be made
  std::string programMember;
  std::string batch;
  std::string docTitle;                   // the DOC's first word
  std::string dizTitle;                   // how FILE_ID.DIZ begins
  std::vector<std::string> docSays;       // texts of this build's program
  std::vector<std::string> docNeverSays;  // texts of other builds' programs
  std::string docExample;                 // a line of its examples
  std::string batchProgram;               // the program the batch file runs
};

void PrintTo(const ArchiveCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kLinuxOnly = {"Linux",     "KADE_DRIVE", "KADE_REPORT_ONLY",
                                             "KADE_UNDO", "journal",    "kade-list"};

std::vector<std::string> plus(std::vector<std::string> list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

std::vector<ArchiveCase> archiveCases() {
  const std::string digits = versionDigits();
  const std::string version = kProgramVersion;
  std::string win32Exe = KADE_WIN32_DIST_EXE;
  return {
      {"Dos",
       "kade" + digits + "d.zip",
       KADE_COM_PROGRAM,
       true,
       "KAD.COM",
       "KADEMNT.BAT",
       "KAD(1)",
       "KAD v" + version + " for DOS",
       {"This program is KAD.COM, the DOS build", "TIRVA takes KAD's place",
        "TIRVA's errorlevel is the run's", "Error Allocating Memory for Area List"},
       plus(kLinuxOnly, {"KADE.EXE", "Windows", "OS/2", "KADE "}),
       "KAD *.* /C /A /Q",
       "KAD"},
      // Expected once the build has the OS/2 program's target; without it, the
      // archive is made if the program is there all the same.
      {"Os2",
       "kade" + digits + "o.zip",
       KADE_OS2_PROGRAM,
       KADE_OS2_TARGET || exists(KADE_OS2_PROGRAM),
       "KADE.EXE",
       "KADEMNT.CMD",
       "KADE(1)",
       "KADE v" + version + " for OS/2",
       {"This program is KADE.EXE, the OS/2 build", "then ends with errorlevel 0"},
       plus(kLinuxOnly, {"KAD.COM", "Windows", "KAD "}),
       "KADE *.* /C /A /Q",
       "KADE"},
      // Expected when the build was configured with the Windows build's
      // directory; without it, the archive is made if build-win holds kade.exe.
      {"Win32",
       "kade" + digits + "w.zip",
       win32Exe,
       KADE_WIN32_CONFIGURED || exists(win32Exe),
       "KADE.EXE",
       "KADEMNT.CMD",
       "KADE(1)",
       "KADE v" + version + " for Windows",
       {"This program is KADE.EXE, the Windows build", "drive letters", "*OPEN!*",
        "ends with TIRVA's exit code"},
       plus(kLinuxOnly, {"KAD.COM", "[OS/2]", "KAD "}),
       "KADE *.* /C /A /Q",
       "KADE"},
  };
}

class DistArchiveTest : public ::testing::TestWithParam<ArchiveCase> {};

INSTANTIATE_TEST_SUITE_P(Archives, DistArchiveTest, ::testing::ValuesIn(archiveCases()),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                           return info.param.testName;
                         });

TEST_P(DistArchiveTest, HoldsExactlyItsMembers) {
  const ArchiveCase& c = GetParam();
  const RunResult& build = distBuild();
  ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
  const std::string archive = kDistDir + "/" + c.name;
  if (!c.expected) {
    EXPECT_FALSE(exists(archive));
    EXPECT_TRUE(contains(build.out, "make-dist: " + c.name + " is not made: ")) << build.out;
    return;
  }
  ASSERT_TRUE(exists(c.program)) << c.program << " was not built";
  ASSERT_TRUE(exists(archive)) << build.out;
  ASSERT_TRUE(toolsInstalled({"unzip"}));

  RunResult list = runTool("unzip", {"-Z1", archive});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::set<std::string> members;
  std::istringstream names(list.out);
  for (std::string name; std::getline(names, name);) members.insert(name);
  EXPECT_EQ(members, (std::set<std::string>{c.programMember, "KADE.DOC", "FILE_ID.DIZ", c.batch}));

  auto member = [&](const std::string& name) {
    RunResult extract = runTool("unzip", {"-p", archive, name});
    EXPECT_EQ(extract.exitCode, 0) << name << ": " << extract.err;
    return extract.out;
  };
  EXPECT_TRUE(member(c.programMember) == readFile(c.program))
      << c.programMember << " is not " << c.program;

  std::vector<std::string> lines;
  const std::string doc = member("KADE.DOC");
  ASSERT_TRUE(crlfLines(doc, &lines)) << "KADE.DOC";
  EXPECT_LE(longestLine(lines), 79u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), c.docTitle);
  const std::string text = flowed(doc);
  for (const std::string& part : c.docSays) EXPECT_TRUE(contains(text, part)) << part;
  for (const std::string& part : c.docNeverSays) EXPECT_FALSE(contains(text, part)) << part;
  EXPECT_TRUE(contains(doc, "\r\n       " + c.docExample + "\r\n")) << c.docExample;

  const std::string diz = member("FILE_ID.DIZ");
  ASSERT_TRUE(crlfLines(diz, &lines)) << "FILE_ID.DIZ";
  EXPECT_LE(lines.size(), 10u);
  EXPECT_LE(longestLine(lines), 45u);
  EXPECT_EQ(lines[0].substr(0, c.dizTitle.size()), c.dizTitle);

  const std::string batch = member(c.batch);
  ASSERT_TRUE(crlfLines(batch, &lines)) << c.batch;
  EXPECT_LE(longestLine(lines), 79u);
  EXPECT_TRUE(contains(batch, "\r\n" + c.batchProgram + " *.ARC *.ZIP /A /Q\r\n"));
  EXPECT_TRUE(contains(batch, "\r\n" + c.batchProgram + " *.* /C /A /Q\r\n"));
}

// ---- The Debian package.

// kade_VERSION-1_ARCH.deb: the one package in the dist directory.
std::string packagePath() {
  const std::string prefix = "kade_" + std::string(kProgramVersion) + "-1_";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(kDistDir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".deb") {
      found.push_back(entry.path().string());
    }
  }
  return found.size() == 1 ? found[0] : "(not one package in " + kDistDir + ")";
}

TEST(DistPackage, HoldsTheProgramsTheirPagesAndTheirDocuments) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"dpkg-deb"}));
  RunResult contents = runTool("dpkg-deb", {"--contents", packagePath()});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream entries(contents.out);
  for (std::string entry; std::getline(entries, entry);) {
    // "-rwxr-xr-x root/root 228824 2026-12-25 18:24 ./usr/bin/kade"
    if (entry.empty() || entry[0] != '-') continue;
    EXPECT_TRUE(contains(entry, " root/root ")) << entry;
    files.insert(entry.substr(entry.find("./") + 1));
  }
  std::set<std::string> expected = {"/usr/share/doc/kade/copyright",
                                    "/usr/share/doc/kade/changelog.Debian.gz"};
  for (const char* program : {"kade", "kade-list", "kade-mkdb", "kade-undo"}) {
    expected.insert(std::string("/usr/bin/") + program);
    expected.insert(std::string("/usr/share/man/man1/") + program + ".1.gz");
  }
  EXPECT_EQ(files, expected);
}

TEST(DistPackage, ItsProgramsRunFromAScratchRoot) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"dpkg-deb"}));
  ScratchDir root;
  RunResult unpack = runTool("dpkg-deb", {"-x", packagePath(), root.path()});
  ASSERT_EQ(unpack.exitCode, 0) << unpack.err;

  ProgramFixture kade(Build::kHost);
  RunResult usage = runProgram(kade.request(root.hostPath("usr/bin/kade"), {}));
  EXPECT_EQ(usage.out, kade.banner() + kade.usage());
  EXPECT_EQ(usage.exitCode, 1);
  RunResult help = runProgram(kade.request(root.hostPath("usr/bin/kade-list"), {"--help"}));
  EXPECT_EQ(help.out.rfind("Usage: kade-list ", 0), 0u) << help.out;
  EXPECT_EQ(help.exitCode, 0);
}

TEST(DistPackage, LintianFindsNoError) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"lintian"}));
  RunResult lintian = runTool("lintian", {"--fail-on", "error", packagePath()}, 600);
  // The warnings stay in the test's log.
  fprintf(stderr, "lintian:\n%s", lintian.out.c_str());
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
  std::istringstream tags(lintian.out);
  for (std::string tag; std::getline(tags, tag);) EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
}

// ---- KADEMNT.BAT under DOSBox.

// The texts of the batch file's branches.
const char kNoRename[] = "KADEMNT: no entry renamed.\r\n";
const char kRenamed[] = "KADEMNT: entries renamed.\r\n";
const char kNothingToClean[] = "KADEMNT: nothing to clean.\r\n";
const char kCleaned[] = "KADEMNT: entries cleaned.\r\n";
const char kIndex[] = "KADEMNT: rebuilding the files index with TIRVA.\r\n";
const char kTirvaStarted[] = "[the stand-in TIRVA was started]\r\n";
const char kTrouble[] = "KADEMNT: KAD could not read or write the database: stop and look.\r\n";
const char kActive[] = "KADEMNT: the Opus task is active: try again when it is down.\r\n";
const char kRefused[] = "KADEMNT: KAD refused the run or had no memory: see its message.\r\n";
const char kChangedBefore[] = "KADEMNT: records were changed: run TIRVA later.\r\n";

const std::vector<std::string> kRename = {"*.ARC", "*.ZIP", "/A", "/Q"};
const std::vector<std::string> kClean = {"*.*", "/C", "/A", "/Q"};

// What the batch file shows, from the output and errorlevel of each of its
// runs: after each run, 11 and 10 mark TIRVA to run at the end, 6 and 5 stop
// (trouble), 3 stops (the task is active), 2 and 1 stop (refused), 0 goes
// on. run gives the output and errorlevel of the next run.
std::string ladderTranscript(const std::function<RunResult(const std::vector<std::string>&)>& run,
                             std::vector<int>* codes) {
  std::string transcript;
  bool reindex = false;
  for (const std::vector<std::string>* args : {&kRename, &kClean}) {
    RunResult result = run(*args);
    codes->push_back(result.exitCode);
    transcript += result.out;
    int level = result.exitCode;
    if (level >= 10) {
      transcript += args == &kRename ? kRenamed : kCleaned;
      reindex = true;
    } else if (level >= 1) {
      transcript += level >= 5 ? kTrouble : level >= 3 ? kActive : kRefused;
      if (reindex) transcript += kChangedBefore;
      return transcript;
    } else {
      transcript += args == &kRename ? kNoRename : kNothingToClean;
    }
  }
  if (reindex) transcript += std::string(kIndex) + kTirvaStarted;
  return transcript;
}

dbwriter::FileEntry record(const std::string& name, uint16_t flags) {
  return areaFileEntry(1, name, flags);
}

struct LadderCase {
  std::string name;
  std::function<void(ProgramFixture*)> setUp;
  std::vector<int> codes;  // of the rename, and of the clean when it runs
};

std::vector<LadderCase> ladderCases() {
  return {
      {"NothingToDo", [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); }, {0, 0}},
      {"RenamedAfterTheConversion",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("TOOLS.ARC", 0));
           return dat.bytes();
         }());
         kade->placeFile("FILES/TOOLS.ZIP", "converted");
       },
       {10, 0}},
      {"Cleaned",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("GONE.ZIP", dbwriter::kRecMissing));
           return dat.bytes();
         }());
       },
       {0, 11}},
      {"RenamedAndCleaned",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, [] {
           FilesDat dat;
           dat.add(record("TOOLS.ARC", 0));
           dat.add(record("GONE.ZIP", dbwriter::kRecMissing));
           return dat.bytes();
         }());
         kade->placeFile("FILES/TOOLS.ZIP", "converted");
       },
       {10, 11}},
      {"TaskActive",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1}});
         kade->scratch().write("DB/ACTIVE00.DAT", std::string("x"));
       },
       {3}},
      {"ReadError",
       [](ProgramFixture* kade) {
         // A definition whose record length of 0 leaves the read of the area
         // settings no way forward before area 1's.
         kade->writeDatabase(Database{{1}});
         dbwriter::SysFile sys;
         for (uint16_t area : {3, 1}) {
           dbwriter::AreaDefinition definition;
           definition.areaNumber = area;
           definition.downloadPriv = kAreaDownloadPriv;
           definition.first = "Files of area " + std::to_string(area);
           definition.downloadPath = "C:\\FILES\\";
           if (area == 3) definition.recordLength = 0;
           sys.add(definition);
         }
         kade->writeDbFile("SYSFILE.DAT", sys.bytes());
       },
       {5}},
      {"Refused",
       [](ProgramFixture* kade) {
         kade->writeDatabase(Database{{1}});
         unlink(kade->scratch().hostPath("DB/FILESBBS.ADX").c_str());
       },
       {1}},
  };
}

struct LadderSession {
  std::vector<LadderCase> cases;
  std::vector<std::string> expected;  // from build/kad's runs
  std::vector<std::vector<int>> codes;
  std::vector<std::string> actual;  // KADEMNT.BAT's transcript under DOSBox
  std::string failure;
};

// The DOS archive's KAD.COM and KADEMNT.BAT run every case in one DOSBox
// session; build/kad runs the same fixtures on this host.
LadderSession runLadderSession() {
  LadderSession session;
  session.cases = ladderCases();
  const RunResult& build = distBuild();
  const std::string archive = kDistDir + "/kade" + versionDigits() + "d.zip";
  if (build.exitCode != 0 || !exists(archive)) {
    session.failure = "the DOS archive was not made: " + build.out + build.err;
    return session;
  }
  if (!toolsInstalled({"unzip", "dosbox"}) || !exists(KADE_TIRVA_MARKER)) {
    session.failure = "unzip, DOSBox or the stand-in TIRVA.EXE is missing";
    return session;
  }
  static ScratchDir shared;  // D: the programs, the batch files, the transcripts
  if (runTool("unzip", {"-q", "-o", archive, "KAD.COM", "KADEMNT.BAT", "-d", shared.path()})
          .exitCode != 0) {
    session.failure = "the DOS archive cannot be unpacked";
    return session;
  }
  std::filesystem::copy_file(KADE_TIRVA_MARKER, shared.hostPath("TIRVA.EXE"),
                             std::filesystem::copy_options::overwrite_existing);

  std::vector<std::unique_ptr<ProgramFixture>> dosSide;
  std::string batch = "@ECHO OFF\r\n";
  for (size_t i = 0; i < session.cases.size(); ++i) {
    const LadderCase& c = session.cases[i];
    ProgramFixture host(Build::kDos);
    c.setUp(&host);
    std::vector<int> codes;
    session.expected.push_back(ladderTranscript(
        [&host](const std::vector<std::string>& args) { return host.run(args); }, &codes));
    session.codes.push_back(codes);

    dosSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    ProgramFixture& dos = *dosSide.back();
    c.setUp(&dos);
    std::string n = std::to_string(i);
    batch += "Z:\\MOUNT C " + dos.scratch().path() + "\r\nC:\r\nCD \\RUN\r\n";
    batch += "SET OPUS=" + dos.environment().at("OPUS") + "\r\n";
    batch += "SET TZ=" + dos.environment().at("TZ") + "\r\n";
    batch += "SET PATH=D:\\\r\n";
    batch += "Z:\\COMMAND.COM /C D:\\KADEMNT.BAT >D:\\OUT" + n + ".TXT\r\n";
    batch += "SET OPUS=\r\nSET TZ=\r\nSET PATH=Z:\\\r\nD:\r\nZ:\\MOUNT -u C\r\n";
  }
  shared.write("RUN.BAT", batch);
  session.failure = runDosBoxSession(KADE_DOSBOX, shared, dosSide.front()->environment().at("TZ"));
  for (size_t i = 0; i < session.cases.size(); ++i) {
    session.actual.push_back(readFile(shared.hostPath("OUT" + std::to_string(i) + ".TXT")));
  }
  return session;
}

const LadderSession& ladderSession() {
  static const LadderSession session = runLadderSession();
  return session;
}

class MaintenanceBatchTest : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(Errorlevels, MaintenanceBatchTest,
                         ::testing::Range<size_t>(0, ladderCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return ladderCases()[info.param].name;
                         });

TEST_P(MaintenanceBatchTest, TakesTheBranchOfEachRunsErrorlevel) {
  const LadderSession& session = ladderSession();
  ASSERT_EQ(session.failure, "");
  // The fixture gives the errorlevels it is meant to.
  EXPECT_EQ(session.codes[GetParam()], session.cases[GetParam()].codes);
  EXPECT_EQ(session.actual[GetParam()], session.expected[GetParam()]);
}

}  // namespace
}  // namespace kadetest
