// kade-mkdb end to end: the sample installation of the repository built and
// read back through kade-list, record for record, with its files on disk;
// descriptions it refuses.
#include <stdint.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace kadetest {
namespace {

using Json = nlohmann::json;

RunResult runTool(const std::string& exe, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const std::string& dir) {
  RunRequest request;
  request.executable = exe;
  request.args = args;
  request.environment = environment;
  request.workingDir = dir;
  return runProgram(request);
}

TEST(KadeMkdbTest, TheSampleInstallationReadsBackAsDescribed) {
  ScratchDir scratch;
  std::string description = std::string(KADE_SOURCE_DIR) + "/sample/installation.json";
  RunResult built =
      runTool(KADE_MKDB_EXE, {description, scratch.hostPath("C")}, {}, scratch.path());
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.out + built.err, "");

  RunResult listed =
      runTool(KADE_LIST_EXE, {"--json"},
              {{"KADE_DRIVE_C", scratch.hostPath("C")}, {"OPUS", "C:\\OPUS\\BBS"}}, scratch.path());
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  Json doc = Json::parse(listed.out);
  Json sample = Json::parse(std::ifstream(description));

  // Every record of the description once, in its area, with its flags; the
  // ones with a file are found on disk, the others are not.
  std::map<uint16_t, std::vector<std::string>> expected;
  std::map<std::string, bool> hasFile;
  for (const Json& r : sample["records"]) {
    expected[r["area"]].push_back(r["name"]);
    hasFile[r["name"]] = r.value("file", false) != false;
  }
  ASSERT_EQ(doc["areas"].size(), sample["areas"].size());
  size_t continuations = 0;
  for (const Json& area : doc["areas"]) {
    std::vector<std::string> names;
    for (const Json& r : area["records"]) {
      names.push_back(r["name"]);
      EXPECT_EQ(r["found"], hasFile[r["name"]]) << r["name"];
    }
    EXPECT_EQ(names, expected[area["area"]]) << "area " << area["area"];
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
  ASSERT_EQ(stat(scratch.hostPath("C/FILES/UTIL/PKZ204G.EXE").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 202574);
  EXPECT_EQ(st.st_mtime, 728532240);  // 1993-02-01 02:04:00 UTC
}

TEST(KadeMkdbTest, RefusesAFaultyDescription) {
  struct Case {
    std::string text;
    std::string inErr;
  };
  const std::vector<Case> cases = {
      {"[1, 2", "parse error"},
      {"{}", "\"areas\" must be a list"},
      {R"({"areas": [{"number": 1}], "records": [{"area": 2, "name": "A"}]})",
       "names an area not in \"areas\""},
      {R"({"areas": [{"number": 1}], "records": [{"area": 1, "name": "A", "flags": ["gone"]}]})",
       "a flag is one of"},
      {R"({"areas": [{"number": 1}], "records": [{"area": 1, "name": "A", "date": "1979-01-01"}]})",
       "a date must be"},
      {R"({"areas": [{"number": 70000}]})", "from 0 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir scratch;
    scratch.write("d.json", c.text);
    RunResult result = runTool(KADE_MKDB_EXE, {scratch.hostPath("d.json"), scratch.hostPath("C")},
                               {}, scratch.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace kadetest
