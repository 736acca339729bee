// The release archives and the Debian package that the dist target makes
// (dist/make-dist), and the maintenance batch files at work. One process: the
// dist target is built once, then each archive is checked for exactly its
// members, the programs as built, CR LF text, the limits of KADE.DOC and
// FILE_ID.DIZ and the build's one date on every member; SHA256SUMS must
// verify; the package is unpacked into a scratch root, its programs run from
// there, its control fields follow dpkg's rules, and lintian must find no
// error and no missing hardening. A copy of the source tree in another
// directory, built there with the dist target only, must give the same files
// byte for byte. KADEMNT.BAT and KAD.COM, as the DOS archive holds them, run
// under DOSBox over fixtures whose runs end with each errorlevel of the
// ladder, beside a stand-in TIRVA.EXE that says when it is started, and the
// batch file's transcript must be the branches for the errorlevels that
// build/kad gives on the same fixtures; with no program where its SET line
// says, KADEMNT.BAT under DOSBox and the Windows KADEMNT.CMD under Wine stop
// with their message. A tool that is missing fails the tests.
#include <stdlib.h>
#include <time.h>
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

// Runs one of the system's tools (/usr/bin/NAME) in the C locale, in
// workingDir.
RunResult runTool(const std::string& name, const std::vector<std::string>& args,
                  int timeoutSeconds = 120, const std::string& workingDir = "/") {
  RunRequest request;
  request.executable = "/usr/bin/" + name;
  request.args = args;
  request.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"HOME", "/tmp"}};
  request.workingDir = workingDir;
  request.timeoutSeconds = timeoutSeconds;
  return runProgram(request);
}

// A text with LF line ends as the archives hold it, with CR LF.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The build's one date (dist/source-date), in seconds since 1970.
long buildDate() {
  static const long date = [] {
    RunRequest request;
    request.executable = std::string(KADE_SOURCE_DIR) + "/dist/source-date";
    request.args = {KADE_SOURCE_DIR};
    request.environment = currentEnvironment();
    request.workingDir = "/";
    RunResult result = runProgram(request);
    return result.exitCode == 0 ? std::atol(result.out.c_str()) : -1L;
  }();
  return date;
}

// A time as zipinfo -T shows it (yyyymmdd.hhmmss), in UTC.
std::string zipStamp(long seconds) {
  time_t t = seconds;
  struct tm parts;
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d.%H%M%S", &parts);
  return text;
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
  std::string docTitle;                   // the page's title, which no line begins with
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
        "ends with TIRVA's exit code",
        "TIRVA itself is a DOS or OS/2 program, which Windows does not start"},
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
  EXPECT_EQ(members, (std::set<std::string>{c.programMember, "KADE.DOC", "FILE_ID.DIZ", c.batch,
                                            "LICENSE", "HISTORY"}));
  // Every member has the build's date, and no extra field.
  RunResult times = runTool("unzip", {"-Z", "-T", archive});
  ASSERT_EQ(times.exitCode, 0) << times.err;
  // A zip holds even seconds; zip rounds up.
  const std::string stamp = " " + zipStamp((buildDate() + 1) / 2 * 2) + " ";
  for (const std::string& name : members) {
    EXPECT_TRUE(contains(times.out, stamp + name + "\n")) << name << " is not of " << stamp << ":\n"
                                                          << times.out;
  }
  RunResult verbose = runTool("unzip", {"-Z", "-v", archive});
  EXPECT_FALSE(contains(verbose.out, "The central-directory extra field contains")) << verbose.out;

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
  // Without the page's header and footer lines.
  EXPECT_EQ(lines[0], "NAME");
  for (const std::string& line : lines) EXPECT_NE(line.rfind(c.docTitle, 0), 0u) << line;
  EXPECT_FALSE(contains(doc, "User Commands"));
  const std::string text = flowed(doc);
  for (const std::string& part : c.docSays) EXPECT_TRUE(contains(text, part)) << part;
  for (const std::string& part : c.docNeverSays) EXPECT_FALSE(contains(text, part)) << part;
  EXPECT_TRUE(contains(doc, "\r\n       " + c.docExample + "\r\n")) << c.docExample;

  const std::string diz = member("FILE_ID.DIZ");
  ASSERT_TRUE(crlfLines(diz, &lines)) << "FILE_ID.DIZ";
  EXPECT_LE(lines.size(), 10u);
  EXPECT_LE(longestLine(lines), 45u);
  EXPECT_EQ(lines[0].substr(0, c.dizTitle.size()), c.dizTitle);
  EXPECT_TRUE(contains(flowed(diz), "MIT licence")) << diz;

  for (const char* text : {"LICENSE", "HISTORY"}) {
    EXPECT_EQ(member(text), withCrLf(readFile(std::string(KADE_SOURCE_DIR) + "/" + text))) << text;
  }

  const std::string batch = member(c.batch);
  ASSERT_TRUE(crlfLines(batch, &lines)) << c.batch;
  EXPECT_LE(longestLine(lines), 79u);
  // The program's directory in one SET line at the top, before any run.
  EXPECT_LT(batch.find("\r\nSET KADEDIR=C:\\OPUS\r\n"), batch.find("\r\nREM 1. "));
  EXPECT_TRUE(contains(batch, "\r\n%KADEDIR%\\" + c.batchProgram + " *.ARC *.ZIP /A /Q\r\n"));
  EXPECT_TRUE(contains(batch, "\r\n%KADEDIR%\\" + c.batchProgram + " *.* /C /A /Q\r\n"));
}

TEST(Dist, SumsVerifyTheArchivesAndThePackage) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"sha256sum"}));
  RunResult check = runTool("sha256sum", {"-c", "SHA256SUMS"}, 120, kDistDir);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  std::set<std::string> named;
  std::istringstream lines(check.out);
  for (std::string line; std::getline(lines, line);) named.insert(line);
  std::set<std::string> expected;
  for (const auto& entry : std::filesystem::directory_iterator(kDistDir)) {
    std::string name = entry.path().filename().string();
    if (name != "SHA256SUMS") expected.insert(name + ": OK");
  }
  EXPECT_EQ(named, expected);
}

// ---- The figures of the documents against their one source: KAD.COM's
// capacity table (docs/kad-capacity.txt, whose rows the DOSBox test of
// KAD.COM runs) and the figures of its build (build/dos/figures.txt), in the
// README and the DOS archive's KADE.DOC.

std::map<std::string, long> buildFigures() {
  std::map<std::string, long> figures;
  std::istringstream lines(readFile(std::string(KADE_BUILD_DIR) + "/dos/figures.txt"));
  std::string name;
  long value = 0;
  while (lines >> name >> value) figures[name] = value;
  return figures;
}

// 1000 as 1,000.
std::string grouped(long value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string padded(const std::string& text, size_t width, bool right) {
  std::string fill(text.size() < width ? width - text.size() : 0, ' ');
  return right ? fill + text : text + fill;
}

TEST(DocumentFigures, TheReadmeAndTheDosDocHoldTheCapacityTableAndTheBuildsFigures) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"unzip"}));
  const std::string readme = readFile(std::string(KADE_SOURCE_DIR) + "/README.md");
  RunResult doc =
      runTool("unzip", {"-p", kDistDir + "/kade" + versionDigits() + "d.zip", "KADE.DOC"});
  ASSERT_EQ(doc.exitCode, 0) << doc.err;
  const std::string text = flowed(doc.out);

  std::istringstream table(readFile(std::string(KADE_SOURCE_DIR) + "/docs/kad-capacity.txt"));
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long areas = 0;
    int buffer = -1;
    ASSERT_TRUE(fields >> areas >> buffer) << line;
    ++rows;
    const std::string cell = buffer > 0 ? "`/B" + std::to_string(buffer) + "`" : "none";
    EXPECT_TRUE(contains(readme, "\n| " + padded(grouped(areas), 5, true) + " | " +
                                     padded(cell, 14, false) + " |\n"))
        << areas << " areas: " << cell;
    const std::string says =
        buffer > 0 ? "/B" + std::to_string(buffer) + " over " + grouped(areas) + " areas"
                   : "over " + grouped(areas) + " areas with /A no buffer fits";
    EXPECT_TRUE(contains(text, says)) << says;
  }
  EXPECT_GT(rows, 0);

  const std::map<std::string, long> figures = buildFigures();
  ASSERT_EQ(figures.count("heap-room"), 1u);
  ASSERT_EQ(figures.count("kept-while-tirva"), 1u);
  const long room = figures.at("heap-room"), kept = figures.at("kept-while-tirva");
  EXPECT_TRUE(contains(text, "share " + std::to_string(room) + " bytes")) << room;
  EXPECT_TRUE(contains(text, "all the memory but " + std::to_string(kept) + " bytes")) << kept;
  // The README rounds them to kilobytes.
  auto kilobytes = [](long bytes) { return std::to_string((bytes + 512) / 1024); };
  EXPECT_TRUE(contains(flowed(readme), "environment share about " + kilobytes(room) + " KB"))
      << room;
  EXPECT_TRUE(
      contains(flowed(readme), "TIRVA gets all the memory but about " + kilobytes(kept) + " KB"))
      << kept;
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
  std::set<std::string> expected = {
      "/usr/share/doc/kade/copyright", "/usr/share/doc/kade/changelog.Debian.gz",
      "/usr/share/doc/kade/changelog.gz", "/usr/share/doc/kade/examples/installation.json"};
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

// Installed-Size as dpkg-gencontrol counts it, the licence as LICENSE has it,
// the changelog from HISTORY, Multi-Arch.
TEST(DistPackage, ItsControlAndDocumentsFollowDebiansRules) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"dpkg-deb", "zcat"}));
  ScratchDir root;
  ASSERT_EQ(runTool("dpkg-deb", {"-x", packagePath(), root.path()}).exitCode, 0);
  // Each regular file in KiB rounded up, 1 for every other object: the
  // directories, the root and DEBIAN/ among them.
  long size = 2;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    size += entry.is_regular_file() ? (entry.file_size() + 1023) / 1024 : 1;
  }
  RunResult fields = runTool("dpkg-deb", {"-f", packagePath(), "Installed-Size", "Multi-Arch"});
  EXPECT_EQ(fields.out, "Installed-Size: " + std::to_string(size) + "\nMulti-Arch: foreign\n");

  // The licence below its title line, as a copyright file's License field.
  std::string licence = "\nLicense: Expat\n";
  std::istringstream licenceLines(readFile(std::string(KADE_SOURCE_DIR) + "/LICENSE"));
  std::string line;
  std::getline(licenceLines, line);
  EXPECT_EQ(line, "MIT License");
  std::getline(licenceLines, line);
  while (std::getline(licenceLines, line)) licence += " " + (line.empty() ? "." : line) + "\n";
  const std::string copyright = readFile(root.hostPath("usr/share/doc/kade/copyright"));
  EXPECT_TRUE(contains(copyright, licence)) << copyright;
  EXPECT_TRUE(contains(licence, "\n Copyright (c) 2026 The kade authors\n"));
  RunResult changelog = runTool("zcat", {root.hostPath("usr/share/doc/kade/changelog.Debian.gz")});
  EXPECT_EQ(changelog.out.rfind("kade (" + std::string(kProgramVersion) + "-1) unstable;", 0), 0u)
      << changelog.out;
  EXPECT_TRUE(contains(changelog.out, "\n  * First release of this edition.")) << changelog.out;
}

TEST(DistPackage, LintianFindsNoErrorAndNoMissingHardening) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"lintian"}));
  RunResult lintian =
      runTool("lintian", {"--fail-on", "error", "--display-info", packagePath()}, 600);
  // The warnings stay in the test's log.
  fprintf(stderr, "lintian:\n%s", lintian.out.c_str());
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
  std::istringstream tags(lintian.out);
  for (std::string tag; std::getline(tags, tag);) {
    EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
    EXPECT_FALSE(contains(tag, "hardening")) << tag;
  }
}

// ---- kade.exe as the Windows archive holds it: stripped, without its link
// time, with a version resource of the program's version.

std::string utf16(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string(1, c) + '\0';
  return out;
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

TEST(DistWindowsProgram, IsStrippedUndatedAndVersioned) {
  const std::string exe = KADE_WIN32_DIST_EXE;
  if (!KADE_WIN32_CONFIGURED && !exists(exe)) return;  // no Windows archive is made
  const std::string image = readFile(exe);
  ASSERT_GT(image.size(), 0x40u) << exe;
  ASSERT_EQ(image.substr(0, 2), "MZ");
  const size_t coff = le32(image, 0x3c) + 4;
  ASSERT_EQ(image.substr(coff - 4, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(le32(image, coff + 4), 0u) << "the link time";
  EXPECT_EQ(le32(image, coff + 8), 0u) << "the symbol table";
  EXPECT_EQ(le32(image, coff + 12), 0u) << "the symbols";
  EXPECT_FALSE(contains(image, ".debug_"));
  const size_t version = image.find(utf16("ProductVersion"));
  ASSERT_NE(version, std::string::npos);
  EXPECT_NE(image.find(utf16(kProgramVersion), version), std::string::npos);
  EXPECT_NE(image.find(utf16("FileVersion")), std::string::npos);
}

// ---- Two checkouts, one result: a copy of the source tree in another
// directory, its own build there (the programs and the dist target only,
// kade.exe cross-built beside it), the same date.

RunResult runIn(const std::string& executable, const std::vector<std::string>& args,
                const std::string& workingDir, const std::string& date) {
  RunRequest request;
  request.executable = executable;
  request.args = args;
  request.environment = {
      {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"HOME", "/tmp"}, {"SOURCE_DATE_EPOCH", date}};
  request.workingDir = workingDir;
  request.timeoutSeconds = 600;
  return runProgram(request);
}

TEST(DistReproducible, AnotherCheckoutInAnotherDirectoryMakesTheSameFiles) {
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"git"}));
  ASSERT_GT(buildDate(), 0);
  const std::string date = std::to_string(buildDate());
  ScratchDir work;
  const std::string source = work.hostPath("src");
  RunResult files =
      runTool("git", {"-C", KADE_SOURCE_DIR, "ls-files", "-co", "--exclude-standard"});
  ASSERT_EQ(files.exitCode, 0) << files.err;
  std::istringstream names(files.out);
  for (std::string name; std::getline(names, name);) {
    const std::filesystem::path from = std::string(KADE_SOURCE_DIR) + "/" + name;
    if (!std::filesystem::is_regular_file(from)) continue;  // a file deleted in the work tree
    const std::filesystem::path to = std::filesystem::path(source) / name;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::status(from).permissions());
  }
  const std::string cmake = KADE_CMAKE_COMMAND;
  const std::string build = work.hostPath("out");
  std::vector<std::string> configure = {"-S",
                                        source,
                                        "-B",
                                        build,
                                        std::string("-DCMAKE_BUILD_TYPE=") + KADE_BUILD_TYPE,
                                        "-DBUILD_TESTING=OFF"};
  if (exists(kDistDir + "/kade" + versionDigits() + "w.zip")) {
    const std::string win = work.hostPath("win");
    RunResult step = runIn(cmake,
                           {"-S", source, "-B", win,
                            "-DCMAKE_TOOLCHAIN_FILE=" + source + "/cmake/mingw-w64-x86_64.cmake",
                            "-DCMAKE_BUILD_TYPE=Release"},
                           "/", date);
    ASSERT_EQ(step.exitCode, 0) << step.out << step.err;
    step = runIn(cmake, {"--build", win, "--target", "kade", "-j", "4"}, "/", date);
    ASSERT_EQ(step.exitCode, 0) << step.out << step.err;
    configure.push_back("-DKADE_WIN32_DIR=" + win);
  }
  RunResult step = runIn(cmake, configure, "/", date);
  ASSERT_EQ(step.exitCode, 0) << step.out << step.err;
  step = runIn(cmake, {"--build", build, "--target", "dist", "-j", "4"}, "/", date);
  ASSERT_EQ(step.exitCode, 0) << step.out << step.err;

  std::set<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(build + "/dist")) {
    made.insert(entry.path().filename().string());
  }
  std::set<std::string> ours;
  for (const auto& entry : std::filesystem::directory_iterator(kDistDir)) {
    ours.insert(entry.path().filename().string());
    EXPECT_TRUE(readFile(entry.path().string()) ==
                readFile(build + "/dist/" + entry.path().filename().string()))
        << entry.path().filename().string() << " differs";
  }
  EXPECT_EQ(made, ours);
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
const char kNoMemory[] = "KADEMNT: KAD had not enough memory: see its message.\r\n";
const char kRefused[] = "KADEMNT: KAD refused the run: see its message.\r\n";
const char kChangedBefore[] = "KADEMNT: records were changed: run TIRVA later.\r\n";

const std::vector<std::string> kRename = {"*.ARC", "*.ZIP", "/A", "/Q"};
const std::vector<std::string> kClean = {"*.*", "/C", "/A", "/Q"};

// What the batch file shows, from the output and errorlevel of each of its
// runs: after each run, 11 and 10 mark TIRVA to run at the end, 6 and 5 stop
// (trouble), 3 stops (the task is active), 2 (no memory) and 1 (refused)
// stop, 0 goes on. run gives the output and errorlevel of the next run.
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
      transcript += level >= 5   ? kTrouble
                    : level >= 3 ? kActive
                    : level == 2 ? kNoMemory
                                 : kRefused;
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
  // The directory of the batch file's SET KADEDIR line; one without KAD.COM
  // stops the batch file before any run, with this message.
  std::string kadeDir = "D:";
  std::string missing = "";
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
      {"ProgramNotThere",
       [](ProgramFixture* kade) { kade->writeDatabase(Database{{1}}); },
       {},
       "D:\\NONE",
       "KADEMNT: D:\\NONE\\KAD.COM is not there: adapt the SET KADEDIR line.\r\n"},
  };
}

// A batch file of an archive with its SET KADEDIR line set to directory, as
// the sysop adapts it; empty when the line is not there once.
std::string adaptedBatch(const std::string& batch, const std::string& directory) {
  const std::string line = "\r\nSET KADEDIR=C:\\OPUS\r\n";
  size_t at = batch.find(line);
  if (at == std::string::npos || batch.find(line, at + 1) != std::string::npos) return "";
  return batch.substr(0, at) + "\r\nSET KADEDIR=" + directory + "\r\n" +
         batch.substr(at + line.size());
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
  const std::string archived = readFile(shared.hostPath("KADEMNT.BAT"));
  std::filesystem::copy_file(KADE_TIRVA_MARKER, shared.hostPath("TIRVA.EXE"),
                             std::filesystem::copy_options::overwrite_existing);

  std::vector<std::unique_ptr<ProgramFixture>> dosSide;
  std::string batch = "@ECHO OFF\r\n";
  for (size_t i = 0; i < session.cases.size(); ++i) {
    const LadderCase& c = session.cases[i];
    ProgramFixture host(Build::kDos);
    c.setUp(&host);
    std::vector<int> codes;
    session.expected.push_back(
        c.missing.empty()
            ? ladderTranscript(
                  [&host](const std::vector<std::string>& args) { return host.run(args); }, &codes)
            : c.missing);
    session.codes.push_back(codes);
    std::string n = std::to_string(i);
    const std::string adapted = adaptedBatch(archived, c.kadeDir);
    if (adapted.empty()) {
      session.failure = "KADEMNT.BAT has not one SET KADEDIR=C:\\OPUS line";
      return session;
    }
    shared.write("KADEMNT" + n + ".BAT", adapted);

    dosSide.push_back(std::make_unique<ProgramFixture>(Build::kDos));
    ProgramFixture& dos = *dosSide.back();
    c.setUp(&dos);
    batch += "Z:\\MOUNT C " + dos.scratch().path() + "\r\nC:\r\nCD \\RUN\r\n";
    batch += "SET OPUS=" + dos.environment().at("OPUS") + "\r\n";
    batch += "SET TZ=" + dos.environment().at("TZ") + "\r\n";
    batch += "SET PATH=D:\\\r\n";
    batch += "Z:\\COMMAND.COM /C D:\\KADEMNT" + n;
    batch += ".BAT >D:\\OUT" + n + ".TXT\r\n";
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

// ---- The Windows archive's KADEMNT.CMD under Wine's cmd: no KADE.EXE where
// its SET line says, and a KADE.EXE there that does not run (cmd gives 9009,
// "the program did not run"), each stop it before a ladder takes a branch.

struct CommandFileCase {
  std::string name;
  std::string kadeDir;
  bool notAProgram;  // KADEDIR holds a KADE.EXE that is not a program
  std::string expected;
};

class WindowsCommandFileTest : public ::testing::TestWithParam<CommandFileCase> {};

INSTANTIATE_TEST_SUITE_P(
    MissingProgram, WindowsCommandFileTest,
    ::testing::Values(
        CommandFileCase{
            "NotThere", "C:\\NONE", false,
            "KADEMNT: C:\\NONE\\KADE.EXE is not there: adapt the SET KADEDIR line.\r\n"},
        CommandFileCase{
            "DoesNotRun", "BROKEN", true,
            "KADEMNT: KADE did not run (errorlevel 12 or more): see the message above.\r\n"}),
    [](const ::testing::TestParamInfo<CommandFileCase>& info) { return info.param.name; });

TEST_P(WindowsCommandFileTest, StopsBeforeTheLadder) {
  const CommandFileCase& c = GetParam();
  const std::string archive = kDistDir + "/kade" + versionDigits() + "w.zip";
  if (!KADE_WIN32_CONFIGURED && !exists(archive)) return;  // no Windows archive is made
  ASSERT_EQ(distBuild().exitCode, 0);
  ASSERT_TRUE(toolsInstalled({"unzip"}));
  ASSERT_TRUE(exists(KADE_DIST_WINE)) << "Wine (" << KADE_DIST_WINE << ") is not installed";
  ScratchDir dir;
  RunResult batch = runTool("unzip", {"-p", archive, "KADEMNT.CMD"});
  ASSERT_EQ(batch.exitCode, 0) << batch.err;
  const std::string adapted = adaptedBatch(batch.out, c.kadeDir);
  ASSERT_NE(adapted, "") << "KADEMNT.CMD has not one SET KADEDIR=C:\\OPUS line";
  dir.write("KADEMNT.CMD", adapted);
  if (c.notAProgram) dir.write(c.kadeDir + "/KADE.EXE", std::string("not a program\r\n"));
  RunRequest request;
  request.executable = KADE_DIST_WINE;
  request.args = {"cmd", "/c", "KADEMNT.CMD"};
  request.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"},
                         {"LC_ALL", "C.UTF-8"},     {"WINEPREFIX", KADE_DIST_WINE_PREFIX},
                         {"WINEDEBUG", "-all"},     {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                         {"OPUS", "C:\\OPUS\\BBS"}, {"TZ", "UTC0"}};
  request.workingDir = dir.path();
  request.underWine = true;
  request.timeoutSeconds = 120;
  RunResult run = runProgram(request);
  EXPECT_EQ(run.out, c.expected) << run.err;
}

}  // namespace
}  // namespace kadetest
