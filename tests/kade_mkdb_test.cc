// kade-mkdb end to end: the sample installation of the repository built and
// read back through kade-list, record for record, with its files on disk;
// descriptions it refuses without writing anything; writing over an
// installation with --force; a large file made sparse; its command line.
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/program_runner.h"

namespace kadetest {
namespace {

using Json = nlohmann::json;

// Gathers the four parts of a run into one RunRequest and hands it to runProgram. mkdb and listed
// both go through here, so every run of either program in this file starts with dir, the scratch
// directory, as its working directory. Relative arguments such as "C" therefore name entries of
// the scratch directory.
RunResult runTool(const std::string& exe, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const std::string& dir) {
  RunRequest request;
  request.executable = exe;
  request.args = args;
  request.environment = environment;
  request.workingDir = dir;
  return runProgram(request);
}

// Runs kade-mkdb with an empty environment map: where it writes is settled by the arguments alone,
// while listed has to tell kade-list through variables where the drive is.
RunResult mkdb(const ScratchDir& scratch, const std::vector<std::string>& args) {
  return runTool(KADE_MKDB_EXE, args, {}, scratch.path());
}

// The installation below the scratch directory's C as kade-list's document.
Json listed(const ScratchDir& scratch) {
  // KADE_DRIVE_C is the host directory that mkdb was given as DIR, so the DOS paths stored in the
  // files resolve to what was just built. OPUS is itself a DOS path on that drive.
  RunResult result =
      runTool(KADE_LIST_EXE, {"--json"},
              {{"KADE_DRIVE_C", scratch.hostPath("C")}, {"OPUS", "C:\\OPUS\\BBS"}}, scratch.path());
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function has
  // to return a Json. A failed run gives a null document, so its output is never parsed.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0 ? Json::parse(result.out) : Json();
}

// Everything below dir, one entry a line: its path, its kind, and its size
// and last write (nanoseconds) or where the link leads.
std::string listing(const std::string& dir) {
  // Two listings are compared as whole strings to show that nothing was written. File contents are
  // not read: a rewrite of the same length shows only through the last write time.
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    std::string path = entry.path().string();
    // lstat describes a link itself and not what it leads to. The iterator does not descend
    // through links to directories either, so C/LINK gives one line and OUT is listed under its
    // own path.
    if (lstat(path.c_str(), &st) != 0) continue;
    // What remains starts with the slash after dir, as in "/C/KEEP.TXT".
    std::string line = path.substr(dir.size());
    if (S_ISLNK(st.st_mode)) {
      line += " link " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      // A directory gets its last write time but no size. That time moves when an entry is added
      // or removed, so even a file created and deleted again would change the listing.
      line += S_ISDIR(st.st_mode) ? " dir " : " file " + std::to_string(st.st_size) + " ";
      line += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    lines.push_back(line);
  }
  // The iterator promises no order; without the sort two listings of an unchanged tree could
  // differ.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(KadeMkdbTest, TheSampleInstallationReadsBackAsDescribed) {
  ScratchDir scratch;
  std::string description = std::string(KADE_SOURCE_DIR) + "/sample/installation.json";
  RunResult built = mkdb(scratch, {description, scratch.hostPath("C")});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.out + built.err, "");

  Json doc = listed(scratch);
  Json sample = Json::parse(std::ifstream(description));

  // Every record of the description once, in its area, with its flags; the
  // ones with a file are found on disk, the others are not.
  std::map<uint16_t, std::vector<std::string>> expected;
  // Keyed by name alone, while expected is kept by area: records of the same name in different
  // areas share one entry here, and the last one read decides it.
  std::map<std::string, bool> hasFile;
  for (const Json& r : sample["records"]) {
    expected[r["area"]].push_back(r["name"]);
    // A record that does not mention "file" counts as one without a file on disk.
    hasFile[r["name"]] = r.value("file", false) != false;
  }
  // Fatal, because areas are taken by index further down.
  ASSERT_EQ(doc["areas"].size(), sample["areas"].size());
  size_t continuations = 0;
  for (const Json& area : doc["areas"]) {
    std::vector<std::string> names;
    for (const Json& r : area["records"]) {
      names.push_back(r["name"]);
      EXPECT_EQ(r["found"], hasFile[r["name"]]) << r["name"];
    }
    // Compares vectors, so the order counts too: within an area the records must come back in the
    // order the description gives them.
    EXPECT_EQ(names, expected[area["area"]]) << "area " << area["area"];
    // The sample may cause no other kind of note: each one has to report a continuation, and the
    // total after the loop must be exactly one.
    for (const Json& note : area["notes"]) {
      EXPECT_NE(note["note"].get<std::string>().find("continues at"), std::string::npos);
      ++continuations;
    }
  }
  EXPECT_EQ(continuations, 1u);
  EXPECT_EQ(doc["areas"][1]["download_path"], "C:\\FILES\\ARC\\");
  EXPECT_EQ(doc["areas"][1]["download_priv"], 20);
  const Json& pkzip = doc["areas"][0]["records"][0];
  EXPECT_EQ(pkzip["date"], "1993-02-01");
  EXPECT_EQ(pkzip["time"], "02:04:00");
  struct stat st;
  // The same moment is checked twice, in the database record above and as the file's own last
  // write time here.
  ASSERT_EQ(stat(scratch.hostPath("C/FILES/UTIL/PKZ204G.EXE").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 202574);
  // 8,432 days from 1970 to 1993-02-01 make 728,524,800 seconds, and 02:04:00 adds 7,440. The
  // stored time is thus taken as UTC, whatever zone the test runs in.
  EXPECT_EQ(st.st_mtime, 728532240);  // 1993-02-01 02:04:00 UTC
}

// A sound description: the parameter file, one area, one record with its
// file and one further file. Each case below spoils it late, where the
// parameter file and the areas have long been read.
Json soundDescription() {
  // The text is a raw string, so "\\" is JSON's escape and the path read is C:\FILES\. The cases
  // address "prm" and the first entry of each list by position, so these must stay in place. Each
  // call parses a new document, which a case may change freely.
  return Json::parse(R"({
    "prm": {"task": 1},
    "areas": [{"number": 1, "download_path": "C:\\FILES\\"}],
    "records": [{"area": 1, "name": "A.ZIP", "size": 10, "date": "1995-06-11", "file": true}],
    "files": [{"path": "C:\\FILES\\B.ZIP", "size": 5}]
  })");
}

TEST(KadeMkdbTest, RefusesAFaultyDescriptionAndWritesNothing) {
  using Change = std::function<void(Json&)>;
  // One refusal. In the table exit code 1 goes with faults of the description or its text, and 2
  // with what is met on disk: an existing file or directory, or a link out of DIR.
  struct Case {
    std::string what;
    // Null in the cases that give text, so it has to be tested before it is called.
    Change change;  // of the sound description
    int exitCode;
    // Only a part of the expected message; it is searched for anywhere in standard error.
    std::string inErr;
    std::string text = "";  // the description's text instead, when given
  };
  auto record = [](const char* key, const Json& value) {
    // value is captured as a copy, since the change runs long after the argument of record has
    // gone. An existing key is replaced and a new one added.
    return [key, value](Json& d) { d["records"][0][key] = value; };
  };
  auto addRecord = [](const Json& extra) {
    return [extra](Json& d) {
      Json r = {{"area", 1}, {"name", "C.ZIP"}};
      // update lets extra win over the defaults: {"area": 2} gives C.ZIP in area 2, and {"flags":
      // ...} leaves it in area 1.
      r.update(extra);
      d["records"].push_back(r);
    };
  };
  auto furtherFile = [](const char* path) {
    return [path](Json& d) { d["files"].push_back({{"path", path}}); };
  };
  auto prm = [](const char* key, const Json& value) {
    return [key, value](Json& d) { d["prm"][key] = value; };
  };
  std::vector<Case> cases = {
      // Not JSON, or JSON that is not a description.
      {"not JSON", nullptr, 1, "parse error", "[1, 2"},
      {"a key twice", nullptr, 1, "the key \"size\" is given twice in one object",
       R"({"areas": [{"number": 1}], "records": [{"area": 1, "name": "A", "size": 1, "size": 2}]})"},
      {"no areas", nullptr, 1, "\"areas\" must be a list", "{}"},
      {"prm not an object", [](Json& d) { d["prm"] = 5; }, 1, "\"prm\" must be a JSON object"},
      {"unknown key of prm", prm("tsk", 2), 1, "\"tsk\" is not a key of \"prm\""},
      {"unknown key of a record", record("colour", "red"), 1,
       "\"colour\" is not a key of a record"},
      {"unknown key of files", [](Json& d) { d["files"][0]["sise"] = 1; }, 1,
       "\"sise\" is not a key of an entry of \"files\""},
      {"unknown key at the top", [](Json& d) { d["area"] = Json::array(); }, 1,
       "\"area\" is not a key of the description"},
      {"unknown key of a file", record("file", {{"bytes", 1}}), 1,
       "\"bytes\" is not a key of \"file\""},
      {"an area not in areas", addRecord({{"area", 2}}), 1, "names an area not in \"areas\""},
      {"an unknown flag", addRecord({{"flags", {"gone"}}}), 1, "a flag is one of"},
      {"an area number too large",
       [](Json& d) {
         d["areas"].push_back({{"number", 70000}});
       },
       1, "from 0 to 65535"},
      // "file" that is neither true nor false nor an object.
      {"file a text", record("file", "yes"), 1, "\"file\" must be true, false or an object"},
      {"file a number", record("file", 1), 1, "\"file\" must be true, false or an object"},
      {"file null", record("file", nullptr), 1, "\"file\" must be true, false or an object"},
      // Dates and times that the formats cannot hold.
      {"31 February", record("date", "1995-02-31"), 1, "there is no such day: \"1995-02-31\""},
      {"29 February of a common year", record("date", "1993-02-29"), 1, "there is no such day"},
      {"month 13 of a file", record("file", {{"date", "1995-13-01"}}), 1, "there is no such day"},
      {"a date before 1980", record("date", "1979-12-31"), 1, "a date must be YYYY-MM-DD"},
      {"a date without its zeros", record("date", "1995-6-11"), 1, "a date must be YYYY-MM-DD"},
      {"an empty date", record("date", ""), 1, "a date must be YYYY-MM-DD"},
      {"hour 24", record("time", "24:00:00"), 1, "a time must be HH:MM:SS"},
      {"odd seconds", record("time", "12:00:01"), 1, "seconds must be even"},
      // Sizes beyond a record's 32 bits.
      {"a size of 4 GiB", record("size", 4294967296u), 1, "from 0 to 4294967295"},
      {"a negative size", record("size", -1), 1, "from 0 to 4294967295"},
      {"a size of a file of files", [](Json& d) { d["files"][0]["size"] = 1.5; }, 1,
       "from 0 to 4294967295"},
      // Paths that would leave DIR.
      {"a record's path up", record("path", "C:\\..\\"), 1, "would leave DIR"},
      {"a further file up", furtherFile("..\\X.ZIP"), 1, "would leave DIR"},
      {"a download path up",
       [](Json& d) { d["areas"][0]["download_path"] = "C:\\FILES\\..\\..\\"; }, 1,
       "would leave DIR"},
      {"the database directory up", prm("database_dir", "C:\\..\\"), 1, "would leave DIR"},
      {"the parameter file up", prm("path", "..\\BBS.PRM"), 1, "would leave DIR"},
      {"a link that leads out of DIR", furtherFile("C:\\LINK\\X.ZIP"), 2, "leads out of"},
      // Paths the installation's drive cannot hold.
      {"another drive", furtherFile("D:\\X.ZIP"), 1, "is not on drive C:"},
      {"a directory without its backslash",
       [](Json& d) { d["areas"][0]["download_path"] = "C:\\FILES"; }, 1, "must end with \\"},
      {"a path of a directory for a file", furtherFile("C:\\FILES\\"), 1, "names a directory"},
      {"a doubled backslash", furtherFile("C:\\FILES\\\\X.ZIP"), 1, "has an empty part"},
      {"a path too long for the formats", prm("task_dir", "C:\\" + std::string(253, 'A') + "\\"), 1,
       "more than 255 characters"},
      {"a long directory name", furtherFile("C:\\DOWNLOADS\\X.ZIP"), 1, "not a DOS 8.3 name"},
      {"a file without a directory",
       [](Json& d) {
         // Area 2 gets no download_path and its record no path, so the file that "file": true asks
         // for has no place to go.
         d["areas"].push_back({{"number", 2}});
         d["records"].push_back({{"area", 2}, {"name", "C.ZIP"}, {"file", true}});
       },
       1, "neither it nor area 2 has a directory"},
      // Two files at one place, as the drive sees them.
      {"a record's file again in files", furtherFile("C:\\files\\a.zip"), 1,
       "name the same file on the drive"},
      {"a record's file over the database",
       addRecord({{"name", "FILESBBS.DAT"}, {"path", "C:\\OPUS\\"}, {"file", true}}), 1,
       "name the same file on the drive"},
      {"a file where a directory is", furtherFile("C:\\FILES"), 1, "cannot be a file too"},
      {"a directory where a file is", furtherFile("C:\\FILES\\B.ZIP\\C.ZIP"), 1,
       "cannot be a directory too"},
      // What is on disk already.
      {"an existing file", furtherFile("C:\\KEEP.TXT"), 2,
       "KEEP.TXT already exists; --force writes over it"},
      {"an existing directory at a file's place", furtherFile("C:\\OLD"), 2, "OLD is a directory"},
      {"an existing file in the way", furtherFile("C:\\KEEP.TXT\\X.ZIP"), 2,
       "KEEP.TXT is in the way"},
  };
  // Names that are not DOS 8.3 names.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"TOOLONGNM.ZIP", "it has more than 8 characters before the dot"},
      {"A.ZIPX", "it has more than 3 characters after the dot"},
      {"A.B.C", "it has more than one dot"},
      {".ZIP", "it has nothing before the dot"},
      {"A.", "it has nothing after the dot"},
      {"..", "it has more than one dot"},
      {"", "it is empty"},
      {"..\\X.ZIP", "it holds a path separator"},
      {"X/Y.ZIP", "it holds a path separator"},
      {"A*.ZIP", "it holds a wildcard"},
      {"A?.ZIP", "it holds a wildcard"},
      {std::string("A\0B.ZIP", 7), "it holds a control character"},
      {"A B.ZIP", "it holds the character ' '"},
      {"A|B.ZIP", "it holds the character '|'"},
  };
  // Each name is tried as a record's name, where the exact reason is checked, and where possible
  // as the last part of a file's path. The name with a null character is built with its length, 7,
  // because a plain literal would end after the "A".
  for (const auto& name : names) {
    // dump quotes and escapes the name, which keeps an empty name or a control character readable
    // in the trace.
    cases.push_back({"the name " + Json(name.first).dump(), record("name", name.first), 1,
                     "is not a DOS 8.3 name: " + name.second});
    // Behind "C:\FILES\" these would test something else: the empty name leaves the path of a
    // directory, ".." goes up one, and a separator makes two parts.
    if (name.first.empty() || name.first == ".." ||
        name.first.find_first_of("\\/") != std::string::npos) {
      continue;  // a path part of its own, or more than one
    }
    cases.push_back({"the file name " + Json(name.first).dump(),
                     [name](Json& d) { d["files"][0]["path"] = "C:\\FILES\\" + name.first; }, 1,
                     "not a DOS 8.3 name"});
  }

  {  // The sound description itself is built.
    // Without this run a fault in the shared description could make cases below pass for the wrong
    // reason. C does not exist here beforehand, so the tool also has to create DIR.
    ScratchDir scratch;
    scratch.write("d.json", soundDescription().dump());
    RunResult result = mkdb(scratch, {scratch.hostPath("d.json"), scratch.hostPath("C")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DIR holds a file, a directory and a link out of it.
    ScratchDir scratch;
    scratch.write("C/KEEP.TXT", "kept");
    scratch.makeDir("C/OLD");
    scratch.makeDir("OUT");
    // The target is relative to the directory of the link, C, so it leads to OUT beside it.
    // C:\LINK\X.ZIP would end up as OUT/X.ZIP, which the listing of the whole scratch directory
    // would show.
    ASSERT_EQ(symlink("../OUT", scratch.hostPath("C/LINK").c_str()), 0);
    Json description = soundDescription();
    if (c.change) c.change(description);
    scratch.write("d.json", c.text.empty() ? description.dump() : c.text);
    // Taken after d.json and the other entries are in place, so that only the tool's own doing can
    // make a difference.
    std::string before = listing(scratch.path());

    RunResult result = mkdb(scratch, {scratch.hostPath("d.json"), scratch.hostPath("C")});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listing(scratch.path()), before);
  }
}

TEST(KadeMkdbTest, WritesOverAnInstallationOnlyWithForce) {
  ScratchDir scratch;
  std::string description = std::string(KADE_SOURCE_DIR) + "/sample/installation.json";
  ASSERT_EQ(mkdb(scratch, {description, scratch.hostPath("C")}).exitCode, 0);
  // The installation in use: a file cut short, the task changed, a file of
  // the operator's own, and a hard link from outside DIR to a file it makes.
  scratch.write("C/FILES/UTIL/PKZ204G.EXE", "ten bytes.");
  // Emptied, so that the three areas kade-list finds after the forced run must come from a file
  // written anew.
  scratch.write("C/OPUS/SYSFILE.DAT", "");
  scratch.write("C/FILES/UTIL/MINE.TXT", "mine");
  scratch.write("outside/p", "outside");
  // The name has to be free first: link fails when its new path exists.
  ASSERT_EQ(unlink(scratch.hostPath("C/OPUS/BBS.PRM").c_str()), 0);
  ASSERT_EQ(link(scratch.hostPath("outside/p").c_str(), scratch.hostPath("C/OPUS/BBS.PRM").c_str()),
            0);
  std::string before = listing(scratch.path());

  RunResult refused = mkdb(scratch, {description, scratch.hostPath("C")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("already exists; --force writes over it"), std::string::npos)
      << refused.err;
  EXPECT_EQ(listing(scratch.path()), before);

  RunResult forced = mkdb(scratch, {"--force", description, scratch.hostPath("C")});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.out + forced.err, "");
  struct stat st;
  ASSERT_EQ(stat(scratch.hostPath("C/FILES/UTIL/PKZ204G.EXE").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 202574);
  EXPECT_EQ(listed(scratch)["areas"].size(), 3u);
  // A file the description does not name survives --force.
  EXPECT_EQ(dbwriter::readFile(scratch.hostPath("C/FILES/UTIL/MINE.TXT")),
            dbwriter::Bytes({'m', 'i', 'n', 'e'}));
  // The linked file was replaced, not written into.
  dbwriter::Bytes outside = dbwriter::readFile(scratch.hostPath("outside/p"));
  EXPECT_EQ(std::string(outside.begin(), outside.end()), "outside");
  ASSERT_EQ(stat(scratch.hostPath("C/OPUS/BBS.PRM").c_str(), &st), 0);
  // The count was 2 while BBS.PRM shared its file with outside/p. A count of 1 means the name now
  // belongs to a file of its own.
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(KadeMkdbTest, MakesALargeFileSparseAndGivesARecordItsDefaultDate) {
  ScratchDir scratch;
  // The size is the largest a record's 32 bits hold, and no date is given.
  scratch.write("d.json", R"({
    "areas": [{"number": 1, "download_path": "C:\\FILES\\"}],
    "records": [{"area": 1, "name": "HUGE.ZIP", "size": 4294967295, "file": true}]
  })");
  RunResult built = mkdb(scratch, {scratch.hostPath("d.json"), scratch.hostPath("C")});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  struct stat st;
  ASSERT_EQ(stat(scratch.hostPath("C/FILES/HUGE.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4294967295);
  // st_blocks counts units of 512 bytes. Written out in full the file would take 8,388,608 of
  // them; less than 1 MiB allows at most 2,047. The scratch directory has to be on a file system
  // that supports sparse files.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  // 3,652 days of 86,400 seconds after 1970.
  EXPECT_EQ(st.st_mtime, 315532800);  // 1980-01-01 00:00:00 UTC
  std::ifstream file(scratch.hostPath("C/FILES/HUGE.ZIP"));
  std::string line;
  // Reads only up to the first newline, so the gigabytes behind the opening text are not read.
  std::getline(file, line);
  EXPECT_EQ(line, "Sample file HUGE.ZIP");

  Json doc = listed(scratch);
  const Json& huge = doc["areas"][0]["records"][0];
  EXPECT_EQ(huge["size"], 4294967295u);
  EXPECT_EQ(huge["date"], "1980-01-01");
  EXPECT_EQ(huge["time"], "00:00:00");
  EXPECT_EQ(huge["found"], true);
}

TEST(KadeMkdbTest, CommandLine) {
  ScratchDir scratch;
  // The leading dash makes the name look like an option, which is what the cases with and without
  // "--" turn on.
  scratch.write("-d.json", soundDescription().dump());

  for (const char* option : {"--help", "-h"}) {
    RunResult help = mkdb(scratch, {option});
    EXPECT_EQ(help.exitCode, 0) << option;
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: kade-mkdb [--force] [--] DESCRIPTION DIR\n", 0), 0u)
        << help.out;
    EXPECT_EQ(help.err, "") << option;
  }

  RunResult version = mkdb(scratch, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("kade-mkdb (kade) ") + kProgramVersion + "\n");
  EXPECT_EQ(version.err, "");

  // Without "--" the description's name is an option nobody knows; a wrong
  // command line writes the usage on standard error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-d.json", "C"}, {"-d.json"}, {}, {"a", "b", "c"}}) {
    // In turn: an unknown option with and without a second argument, no arguments, and one
    // argument too many.
    RunResult wrong = mkdb(scratch, args);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("Usage: kade-mkdb"), std::string::npos) << wrong.err;
  }
  // The first of these command lines named C, and still nothing was created.
  EXPECT_FALSE(std::filesystem::exists(scratch.hostPath("C")));

  RunResult built = mkdb(scratch, {"--", "-d.json", "C"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.out + built.err, "");
  // The description gives no path for the parameter file, so this is its default place.
  EXPECT_TRUE(std::filesystem::exists(scratch.hostPath("C/OPUS/BBS.PRM")));
  // After "--", "--force" is DIR.
  RunResult forced = mkdb(scratch, {"--", "-d.json", "--force"});
  // Taken as an option, "--force" would leave a single argument where two are needed, and the run
  // would fail.
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(std::filesystem::exists(scratch.hostPath("--force/OPUS/BBS.PRM")));
}

}  // namespace
}  // namespace kadetest
