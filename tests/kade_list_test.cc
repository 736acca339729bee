// kade-list end to end: the exact table and JSON document of a small
// database, the JSON document of one with continuations and deleted records
// (every record once, the notes where kade passes over something), a JSON
// document written without holding the records, the ways to find the
// database, the exit codes of damaged or missing files, and the command-line
// conventions of the companion programs.
#include <stdint.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The JSON library's own pretty form of a document, two blanks a level, as
// kade-list writes it.
std::string prettyForm(const std::string& document) {
  // The text is parsed into an ordered document, which keeps the fields in the order they were
  // read; a plain Json would sort them by name and the comparison with kade-list's output would
  // fail. dump() ends without a line break, so one is added. Text that is no JSON makes parse()
  // throw, which fails the calling test.
  return OrderedJson::parse(document).dump(2) + "\n";
}

// Runs the lister in RUN against a database in DB, two directories side by side in the fixture's
// scratch area. Keeping them apart means that a FILESBBS.DAT in DB is not also in the current
// directory, and the link to ../DB in the conventions test relies on their being neighbours.
class KadeListTest : public HostBuildTest {
 protected:
  // Arguments go to the program directly, with no shell between, so they need no quoting. The
  // environment is taken from the fixture at each call, so an unsetEnv() in a test holds for the
  // runs that follow it. A relative directory among the arguments is looked up from workingRel.
  RunResult list(const std::vector<std::string>& args, const std::string& workingRel = "RUN") {
    kade.scratch().makeDir(workingRel);
    RunRequest request;
    request.executable = KADE_LIST_EXE;
    request.args = args;
    request.environment = kade.environment();
    request.workingDir = kade.scratch().hostPath(workingRel);
    return runProgram(request);
  }
  // Comes without a closing separator; the expected texts add the "/" that kade-list prints behind
  // the directory.
  std::string dbDir() const { return kade.scratch().hostPath("DB"); }
  // Lists with --json, checks that the document is in the library's pretty
  // form and parses it.
  Json listJson() {
    // The checks here are EXPECT and not ASSERT because googletest's ASSERT macros return without
    // a value and cannot stand in a function that returns one. After a failed run the test
    // therefore goes on to the parsing, where an empty output throws.
    RunResult result = list({"--json", dbDir()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, prettyForm(result.out));
    return Json::parse(result.out);
  }
  // Runs kade-list with args through the shell command script, which names
  // the program as "$0" and its arguments as "$@".
  RunResult listInShell(const std::string& script, const std::vector<std::string>& args) {
    kade.scratch().makeDir("RUN");
    RunRequest request;
    request.executable = "/bin/sh";
    // With sh -c, the first word after the script becomes $0 and the rest become $1 onward. The
    // arguments thus stay out of the script text, and "$@" hands them on unsplit whatever
    // characters they hold.
    request.args = {"-c", script, KADE_LIST_EXE};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.environment = kade.environment();
    request.workingDir = kade.scratch().hostPath("RUN");
    return runProgram(request);
  }
};

FileEntry record(uint16_t area, const std::string& name, uint16_t flags = 0,
                 uint32_t continuation = 0) {
  FileEntry e;
  e.areaNumber = area;
  e.fileName = name;
  e.downloadPriv = 5;
  e.fileSize = 1234;
  // A FAT date counts years from 1980: 1980 + 13 is 1993. The packed value is 6656 + 64 + 1 =
  // 6721, the fat_date of the JSON document.
  e.fileDate = (13 << 9) | (2 << 5) | 1;  // 1993-02-01
  // FAT times hold seconds in steps of two, so the 3 reads back as 06. The packed value is 4096 +
  // 128 + 3 = 4227, the fat_time of the JSON document.
  e.fileTime = (2 << 11) | (4 << 5) | 3;  // 02:04:06
  e.recordFlags = flags;
  e.text1 = "description";
  e.continuationOffset = continuation;
  return e;
}

TEST_F(KadeListTest, TableOfASmallDatabase) {
  FilesDat dat;
  dat.add(record(1, "ONE.ZIP"));
  // Two flags that have names and one bit that has none: the listing must give the names in the
  // order of its legend and the remaining bit as 0x0100.
  FileEntry own = record(1, "TWO.ZIP", dbwriter::kRecDeleted | dbwriter::kRecMissing | 0x0100);
  // With a path of its own the record is looked for there and not in the area's download
  // directory. No TWO.ZIP is placed in CD, so its Disk column says no.
  own.filePath = kade.programDir("CD");
  dat.add(own);
  // Each pair is an area number and the offset of that area's first record in FILESBBS.DAT.
  kade.writeRecords({{1, 0}}, dat.bytes());
  // The file is one byte long while the listing shows 1234: the size comes from the record, and
  // the disk decides just the yes or no.
  kade.placeFile("FILES/ONE.ZIP", "x");

  RunResult result = list({dbDir()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  std::string files = kade.programDir("FILES");
  std::string cd = kade.programDir("CD");
  // The chunk size of 4096 is the default --buffer of 2 times 2048 bytes. The second record stands
  // at 75 because the first takes up 75 bytes, so a change to what record() stores can move it.
  EXPECT_EQ(
      result.out,
      "Database: " + dbDir() +
          "/ (found by the directory argument)\n"
          "FILESBBS.ADX: 1 area, new layout (22-byte records), read in chunks of 4096 bytes\n"
          "\n"
          " Area   Index at First record  Priv  Download directory\n"
          "    1          0            0    10  " +
          files +
          "\n"
          "\n"
          "Area 1: 2 records\n"
          "    Offset  Name               Size Date       Time     Priv  Flags                "
          "Disk  Own path\n"
          "         0  ONE.ZIP            1234 1993-02-01 02:04:06    5  -                    "
          "yes   -\n"
          "        75  TWO.ZIP            1234 1993-02-01 02:04:06    5  missing,deleted,0x0100 "
          "no    " +
          cd +
          "\n"
          "\n"
          "2 records in 1 area.\n"
          "Flags:  skip     passed over by every operation, not counted\n"
          "        missing  the file was not found at the last update\n"
          "        exempt   never cleaned, never refreshed\n"
          "        deleted  the entry is deleted\n"
          "        0xNNNN   other bits, carried through by kade\n"
          "Disk:   yes when the file is found where kade looks for it: the record's own path,\n"
          "        else the area's download directory.\n");
}

// The whole document, byte for byte: the library's pretty form in the order
// of the fields, an empty list as [], names escaped as JSON wants.
TEST_F(KadeListTest, JsonOfASmallDatabase) {
  FilesDat dat;
  dat.add(record(1, "ONE.ZIP"));
  // The name holds a quotation mark, which JSON must escape, and the byte 0xC9, which must come
  // out as U+00C9 in UTF-8, the bytes C3 89. The hex escape ends where it should because the dot
  // after it is no hex digit.
  dat.add(record(1, "A\"B\xC9.ZIP", dbwriter::kRecDeleted));
  // Area 2 starts far beyond the end of the data, so it is listed with no records and a note. Two
  // index records of 22 bytes give the length of 44 and area 2's index_offset of 22.
  kade.writeRecords({{1, 0}, {2, 999999}}, dat.bytes());
  kade.placeFile("FILES/ONE.ZIP", "x");

  RunResult result = list({"--json", dbDir()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  std::string files = kade.programDir("FILES");
  // The order of the fields is part of what is checked here, which a comparison of parsed
  // documents would miss. A note's after_records tells how many of the area's records come before
  // it: 0 for area 2, which has none.
  EXPECT_EQ(result.out,
            "{\n"
            "  \"database\": {\n"
            "    \"directory\": \"" +
                dbDir() +
                "/\",\n"
                "    \"found_by\": \"the directory argument\",\n"
                "    \"read_buffer\": 4096\n"
                "  },\n"
                "  \"index\": {\n"
                "    \"file\": \"FILESBBS.ADX\",\n"
                "    \"length\": 44,\n"
                "    \"layout\": \"new\",\n"
                "    \"index_version\": 2,\n"
                "    \"record_size\": 22,\n"
                "    \"areas\": 2,\n"
                "    \"notes\": []\n"
                "  },\n"
                "  \"settings\": {\n"
                "    \"file\": \"SYSFILE.DAT\",\n"
                "    \"notes\": []\n"
                "  },\n"
                "  \"flag_legend\": {\n"
                "    \"skip\": \"passed over by every operation, not counted\",\n"
                "    \"missing\": \"the file was not found at the last update\",\n"
                "    \"exempt\": \"never cleaned, never refreshed\",\n"
                "    \"deleted\": \"the entry is deleted\"\n"
                "  },\n"
                "  \"areas\": [\n"
                "    {\n"
                "      \"area\": 1,\n"
                "      \"index_offset\": 0,\n"
                "      \"first_record_offset\": 0,\n"
                "      \"download_path\": \"" +
                files +
                "\",\n"
                "      \"download_priv\": 10,\n"
                "      \"records\": [\n"
                "        {\n"
                "          \"area\": 1,\n"
                "          \"offset\": 0,\n"
                "          \"name\": \"ONE.ZIP\",\n"
                "          \"size\": 1234,\n"
                "          \"date\": \"1993-02-01\",\n"
                "          \"time\": \"02:04:06\",\n"
                "          \"fat_date\": 6721,\n"
                "          \"fat_time\": 4227,\n"
                "          \"priv\": 5,\n"
                "          \"flags\": [],\n"
                "          \"flag_bits\": 0,\n"
                "          \"own_path\": \"\",\n"
                "          \"full_path\": \"" +
                files +
                "ONE.ZIP\",\n"
                "          \"found\": true\n"
                "        },\n"
                "        {\n"
                "          \"area\": 1,\n"
                "          \"offset\": 75,\n"
                "          \"name\": \"A\\\"B\xC3\x89.ZIP\",\n"
                "          \"size\": 1234,\n"
                "          \"date\": \"1993-02-01\",\n"
                "          \"time\": \"02:04:06\",\n"
                "          \"fat_date\": 6721,\n"
                "          \"fat_time\": 4227,\n"
                "          \"priv\": 5,\n"
                "          \"flags\": [\n"
                "            \"deleted\"\n"
                "          ],\n"
                "          \"flag_bits\": 128,\n"
                "          \"own_path\": \"\",\n"
                "          \"full_path\": \"" +
                files +
                "A\\\"B\xC3\x89.ZIP\",\n"
                "          \"found\": false\n"
                "        }\n"
                "      ],\n"
                "      \"notes\": []\n"
                "    },\n"
                "    {\n"
                "      \"area\": 2,\n"
                "      \"index_offset\": 22,\n"
                "      \"first_record_offset\": 999999,\n"
                "      \"download_path\": \"" +
                files +
                "\",\n"
                "      \"download_priv\": 10,\n"
                "      \"records\": [],\n"
                "      \"notes\": [\n"
                "        {\n"
                "          \"offset\": 999999,\n"
                "          \"after_records\": 0,\n"
                "          \"note\": \"the first record offset lies at or beyond the end of "
                "FILESBBS.DAT: no records\"\n"
                "        }\n"
                "      ]\n"
                "    }\n"
                "  ],\n"
                "  \"record_count\": 2\n"
                "}\n");
}

// Area 1 runs from 0 and continues behind area 2's first record; its second
// run points back into the first, which kade does not follow, and the list
// says so at that place. Area 2's run ends at area 1's second run.
TEST_F(KadeListTest, JsonListsEveryRecordOnceWithTheNotesWhereKadePassesOver) {
  FilesDat dat;
  // add() returns the offset at which the record begins, which serves below both as a continuation
  // target and as the expected position. The records lie in the file as A1, A2, B1, A3, A4, B2.
  uint32_t a1 = dat.add(record(1, "A1.ZIP"));
  uint32_t a2 = dat.add(record(1, "A2.ZIP", dbwriter::kRecDeleted));
  uint32_t b1 = dat.add(record(2, "B1.ZIP"));
  uint32_t a3 = dat.add(record(1, "A3.ZIP", dbwriter::kRecSkip));
  // Its continuation leads to A2, which area 1 has already passed. If it were followed, A2, A3 and
  // A4 would come round again without end.
  uint32_t a4 = dat.add(record(1, "A4.ZIP", dbwriter::kRecDeleted, a2));
  uint32_t b2 = dat.add(record(2, "B2.ZIP"));
  // A2's continuation is set afterwards because A3's offset is not known until A3 has been added.
  dat.setContinuation(a2, a3);
  kade.writeRecords({{1, a1}, {2, b1}}, dat.bytes());
  Json doc = listJson();
  // The size is asserted before the elements are used: indexing past the end of a constant JSON
  // array is undefined behaviour, not a failed check.
  ASSERT_EQ(doc["areas"].size(), 2u);
  const Json& area1 = doc["areas"][0];
  std::vector<std::string> names;
  std::vector<uint32_t> offsets;
  for (const Json& r : area1["records"]) {
    names.push_back(r["name"]);
    offsets.push_back(r["offset"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A1.ZIP", "A2.ZIP", "A3.ZIP", "A4.ZIP"}));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{a1, a2, a3, a4}));
  EXPECT_EQ(area1["records"][1]["flags"], Json::array({"deleted"}));
  EXPECT_EQ(area1["records"][2]["flags"], Json::array({"skip"}));
  ASSERT_EQ(area1["notes"].size(), 2u);
  // The first note falls between A2 and A3. Its offset is b1, the place where area 1's run broke
  // off, and not a3, where the list goes on; in the same way the second note carries b2 and not
  // a2.
  EXPECT_EQ(area1["notes"][0]["after_records"], 2);
  EXPECT_EQ(area1["notes"][0]["offset"], b1);
  EXPECT_NE(area1["notes"][1]["note"].get<std::string>().find("leads back"), std::string::npos);
  EXPECT_EQ(area1["notes"][1]["offset"], b2);

  const Json& area2 = doc["areas"][1];
  ASSERT_EQ(area2["records"].size(), 1u);
  EXPECT_EQ(area2["records"][0]["name"], "B1.ZIP");
  // Four records of area 1 and one of area 2. The file holds six, but B2 lies behind area 1's
  // second run, no continuation leads to it, and so it is neither listed nor counted.
  EXPECT_EQ(doc["record_count"], 5);
}

// The document is written as the records are read: a listing of 20,000
// records, some 60 MB when built whole in memory first, fits in 32 MB of
// address space. The sanitizers' own reservations leave no room for such a
// bound.
TEST_F(KadeListTest, JsonHoldsNoRecordBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space bound under AddressSanitizer";
#endif
  FilesDat dat;
  for (int i = 0; i < 20000; ++i) dat.add(record(1, "F" + std::to_string(i) + ".ZIP"));
  kade.writeRecords({{1, 0}}, dat.bytes());
  // ulimit -v counts in units of 1024 bytes, so 32768 is 32 MB, and the programs started by the
  // shell inherit the bound. The document goes to a file and tail returns just its last two lines,
  // enough to show that it was finished and that all records were counted. The && chain passes on
  // the exit code of a lister that fails, since tail is then not run.
  RunResult bounded = listInShell(
      "ulimit -v 32768 && \"$0\" \"$@\" >list.json && tail -n 2 list.json", {"--json", dbDir()});
  EXPECT_EQ(bounded.exitCode, 0);
  EXPECT_EQ(bounded.err, "");
  EXPECT_EQ(bounded.out, "  \"record_count\": 20000\n}\n");
}

TEST_F(KadeListTest, ARecordCutByTheEndOfTheFileIsANote) {
  FilesDat dat;
  dat.add(record(1, "A1.ZIP"));
  uint32_t cut = dat.add(record(1, "A2.ZIP"));
  Bytes bytes = dat.bytes();
  // Takes the last three bytes off A2.ZIP, so the record begins inside the file but does not end
  // there. It must be left out of the records, and the note must give the offset where it begins.
  bytes.resize(bytes.size() - 3);
  kade.writeRecords({{1, 0}}, bytes);
  Json doc = listJson();
  const Json& area = doc["areas"][0];
  ASSERT_EQ(area["records"].size(), 1u);
  ASSERT_EQ(area["notes"].size(), 1u);
  EXPECT_EQ(area["notes"][0]["offset"], cut);
  EXPECT_NE(area["notes"][0]["note"].get<std::string>().find("the file ends inside"),
            std::string::npos);
}

TEST_F(KadeListTest, FindsTheDatabaseAsKadeDoes) {
  // The database has no records; the area number 7 is enough to show which database was opened.
  kade.writeRecords({{7, 0}}, FilesDat().bytes());
  // Through OPUS (the fixture's environment names DB's BBS.PRM).
  RunResult viaOpus = list({"--json"});
  ASSERT_EQ(viaOpus.exitCode, 0) << viaOpus.err;
  Json doc = Json::parse(viaOpus.out);
  EXPECT_EQ(doc["database"]["found_by"], "the parameter file BBS.PRM named by OPUS");
  EXPECT_EQ(doc["areas"][0]["area"], 7);
  // A FILESBBS.DAT in the current directory wins, as it does for kade.
  kade.unsetEnv("OPUS");
  // DB itself is the working directory here, and no directory argument is given. OPUS is unset, so
  // the parameter file cannot be what leads to the database.
  RunResult inPlace = list({"--json"}, "DB");
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
  EXPECT_EQ(Json::parse(inPlace.out)["database"]["found_by"],
            "FILESBBS.DAT in the current directory");
  // Neither: nothing to list.
  RunResult none = list({});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("FILESBBS.ADX"), std::string::npos) << none.err;
}

// A FILESBBS.DAT in a working directory too long to be the database path
// (63 characters with its separator) is refused, as kade refuses it: the
// database that OPUS leads to is not listed in its place.
TEST_F(KadeListTest, FilesDatabaseInAWorkingDirectoryTooLongIsRefused) {
  kade.writeRecords({{7, 0}}, FilesDat().bytes());
  std::string run = kade.scratch().hostPath("RUN");
  // Makes the directory exactly 63 characters long without its separator, one too many once the
  // separator is added. With a RUN path of 20 characters, 20 + 1 for the slash + 42 times W gives
  // 63. The RUN path must be shorter than 62 characters: at 62 no W is left, and from 63 on the
  // unsigned subtraction wraps round and the string constructor throws.
  std::string rel = "RUN/" + std::string(63 - run.size() - 1, 'W');
  // An empty file will do, since the refusal rests on where the file lies and not on what it
  // holds. OPUS stays set in this test, so a lister that passed over the file would find the
  // database in DB and end with 0.
  kade.scratch().write(rel + "/FILESBBS.DAT", "");
  RunResult refused = list({"--json"}, rel);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "kade-list: FILESBBS.DAT lies in the current directory, which is too long to be the "
            "database path (63 characters with its separator): give the directory as the "
            "argument\n");
}

// One file of a good database is replaced by bytes and the table is listed. A case without inErr
// text demands that standard error stay empty, while a case without inOut text accepts any
// listing.
struct DamageCase {
  std::string why;
  std::string file;
  Bytes bytes;
  int code;
  std::string inErr;  // part of the message, or "" for none
  std::string inOut;  // part of the listing
};

TEST_F(KadeListTest, DamagedFilesGiveNotesOrTheirExitCode) {
  dbwriter::SysFile shortDefinition;
  dbwriter::AreaDefinition definition;
  definition.areaNumber = 1;
  definition.recordLength = 100;
  shortDefinition.add(definition);
  // The exit code depends on whether the index can be read at all. An index of 21 bytes, one short
  // of a 22-byte record, or of none ends the run with 2; the other kinds of damage leave something
  // to list, so the run ends with 0 and a note in the listing.
  const std::vector<DamageCase> cases = {
      {"an index shorter than its first read", "FILESBBS.ADX", Bytes(21, 0), 2,
       "FILESBBS.ADX: cannot be decoded at offset 0", ""},
      {"an empty index", "FILESBBS.ADX", Bytes(), 2, "offset 0", ""},
      {"a settings record too short", "SYSFILE.DAT", shortDefinition.bytes(), 0, "",
       "gives its length as 100, shorter than its 126-byte fixed part"},
      {"a tail of settings too short for a record", "SYSFILE.DAT", Bytes(50, 0), 0, "",
       "50 bytes at offset 0 are too short for an area definition"},
      {"an index with bytes after its last record", "FILESBBS.ADX",
       dbwriter::AreaIndex(dbwriter::AdxLayout::kNew).add(1, 0).trailing({1, 2, 3}).bytes(), 0, "",
       "3 bytes after the last whole record"},
      {"an area named twice in the index", "FILESBBS.ADX",
       dbwriter::AreaIndex(dbwriter::AdxLayout::kNew).add(1, 0).add(1, 0).bytes(), 0, "",
       "the index names this area again"},
      {"an index entry that holds no area", "FILESBBS.ADX",
       dbwriter::AreaIndex(dbwriter::AdxLayout::kNew).add(0xFFFF, 0).bytes(), 0, "",
       "area number 65535 marks no area"},
      {"a first-record offset past the end", "FILESBBS.ADX",
       dbwriter::AreaIndex(dbwriter::AdxLayout::kNew).add(1, 999999).bytes(), 0, "",
       "at or beyond the end of FILESBBS.DAT"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.why);
    FilesDat dat;
    dat.add(record(1, "A.ZIP"));
    // The whole database is written anew for each case, which undoes the damage of the case
    // before. The damaged file has to be written after it, or the good one would take its place.
    kade.writeRecords({{1, 0}}, dat.bytes());
    kade.writeDbFile(c.file, c.bytes);
    RunResult result = list({dbDir()});
    EXPECT_EQ(result.exitCode, c.code);
    if (c.inErr.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }
    EXPECT_NE(result.out.find(c.inOut), std::string::npos) << result.out;
  }
}

TEST_F(KadeListTest, AMissingFileOfTheDatabaseIsExitCodeOne) {
  for (const char* missing : {"FILESBBS.ADX", "SYSFILE.DAT", "FILESBBS.DAT"}) {
    SCOPED_TRACE(missing);
    // Brings back the file that the previous round removed, so that one file is missing at a time
    // and the message can be held to that file's name.
    kade.writeRecords({{1, 0}}, FilesDat().bytes());
    std::remove(kade.scratch().hostPath(std::string("DB/") + missing).c_str());
    RunResult result = list({dbDir()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
  }
}

// Damage anywhere in the three files never makes the lister crash or hang:
// each run ends with 0 (and a document that parses), 1 or 2.
TEST_F(KadeListTest, NeverCrashesOnDamagedFiles) {
  FilesDat dat;
  uint32_t a1 = dat.add(record(1, "A1.ZIP"));
  uint32_t a2 = dat.add(record(1, "A2.ZIP", dbwriter::kRecDeleted));
  uint32_t b1 = dat.add(record(2, "B1.ZIP"));
  uint32_t a3 = dat.add(record(1, "A3.ZIP"));
  // B2's continuation leads back to B1, and area 3 begins at offset 0, on a record of area 1. The
  // undamaged database thus already has jumps, a way back and a start on another area's record,
  // which the damage then builds on.
  dat.add(record(2, "B2.ZIP", dbwriter::kRecMissing, b1));
  dat.setContinuation(a2, a3);
  kade.writeRecords({{1, a1}, {2, b1}, {3, 0}}, dat.bytes());
  const std::vector<std::string> names = {"FILESBBS.ADX", "SYSFILE.DAT", "FILESBBS.DAT"};
  // Read before the first round and in the order of names, because one index selects both the file
  // name and its contents.
  const std::vector<Bytes> originals = {kade.readDbFile(names[0]), kade.readDbFile(names[1]),
                                        kade.readDbFile(names[2])};
  // The seed is fixed and the standard lays down the sequence of mt19937, so the damage is the
  // same in each run of the test and a failing round can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    size_t which = random() % names.size();
    Bytes damaged = originals[which];
    // Every fourth round cuts the file to a length from 0 up to its full size, both included. The
    // other rounds overwrite one to three bytes: round 5 gives 1 + 5 % 3 = 3. The test for an
    // empty file keeps the remainder below from dividing by zero.
    if (round % 4 == 3) {
      damaged.resize(random() % (damaged.size() + 1));
    } else {
      for (int flips = 0; flips < 1 + round % 3 && !damaged.empty(); ++flips) {
        damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      }
    }
    // All three files are written in each round, so the damage of earlier rounds does not pile up
    // and the message of a failed run must name the one file that differs.
    for (size_t i = 0; i < names.size(); ++i) {
      kade.writeDbFile(names[i], i == which ? damaged : originals[i]);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + names[which]);
    RunResult result = list({"--json", dbDir()});
    ASSERT_FALSE(result.timedOut);
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 2)
        << result.exitCode << " " << result.err;
    if (result.exitCode == 0) {
      // Checked with accept() first, which reports bad JSON as false, whereas the parse in
      // prettyForm() would throw.
      ASSERT_TRUE(Json::accept(result.out));
      EXPECT_EQ(result.out, prettyForm(result.out));
    } else {
      EXPECT_NE(result.err.find(names[which]), std::string::npos) << result.err;
    }
  }
}

// Compared in full as the output of --help, and as the beginning of standard error for command
// lines that are refused, so it has to change together with the program's own text.
const char kListUsage[] =
    "Usage: kade-list [--json] [--buffer N] [--] [DIRECTORY]\n"
    "       kade-list --help | --version\n"
    "Lists the Opus files database in DIRECTORY, or the one kade finds through\n"
    "OPUS and the current directory. --buffer N reads in chunks of N x 2048\n"
    "bytes as kade's /BN does (default 2).\n";

struct ConventionCase {
  std::string why;
  std::vector<std::string> args;  // "DB" stands for the database directory
  int code;
  std::string out;          // standard output, or its beginning when it ends in "..."
  std::string err;          // the beginning of standard error
  bool outputFull = false;  // standard output is a device that is always full
};

// --help and --version on standard output with 0, -- ends the options, the
// listing on standard output and every message on standard error, and the
// exit codes of the manual page.
TEST_F(KadeListTest, FollowsTheConventionsOfTheCompanionPrograms) {
  kade.writeRecords({{1, 0}}, FilesDat().bytes());
  kade.scratch().makeDir("RUN");
  // Gives the database a name that begins with a dash. A relative link is resolved from the
  // directory that holds it, so ../DB seen from RUN is the database; RUN must exist before the
  // link can be made.
  ASSERT_EQ(symlink("../DB", kade.scratch().hostPath("RUN/-DB").c_str()), 0);
  const std::string version = std::string("kade-list (kade) ") + kProgramVersion + "\n";
  const std::string usage = kListUsage;
  // The three dots ask for a comparison of the beginning alone; the rest of the table is pinned
  // down by the test of the small database.
  const std::string table = "Database: " + dbDir() + "/ (found by the directory argument)\n...";
  // Exit code 1 covers refused command lines and a database that is not there, 2 an output that
  // cannot be written. A --buffer of 33 is refused with a message of its own, not with the usage.
  // The text after "standard output: " is left open, as the comparison of standard error stops
  // where the expected text ends.
  const std::vector<ConventionCase> cases = {
      {"--help", {"--help"}, 0, usage, ""},
      {"-h", {"-h"}, 0, usage, ""},
      {"--help after the other arguments", {"--json", "DB", "--help"}, 0, usage, ""},
      {"--version", {"--version"}, 0, version, ""},
      {"--version before a directory", {"--version", "DB"}, 0, version, ""},
      {"a listing", {"DB"}, 0, table, ""},
      {"-- before a directory", {"--", "DB"}, 0, table, ""},
      {"-- before a directory that begins with -",
       {"--", "-DB"},
       0,
       "Database: -DB/ (found by the directory argument)\n...",
       ""},
      {"options before --",
       {"--json", "--buffer", "4", "--", "-DB"},
       0,
       "{\n  \"database\": {\n    \"directory\": \"-DB/\",\n...",
       ""},
      {"an option after -- is a directory",
       {"--", "--json"},
       1,
       "",
       "kade-list: no database: cannot open --json/FILESBBS.ADX\n"},
      {"a directory that begins with - without --", {"-DB"}, 1, "", usage},
      {"an unknown option", {"--bogus", "DB"}, 1, "", usage},
      {"two directories", {"DB", "DB"}, 1, "", usage},
      {"--buffer without its number", {"DB", "--buffer"}, 1, "", usage},
      {"--buffer out of range",
       {"--buffer", "33", "DB"},
       1,
       "",
       "kade-list: --buffer takes 1 to 32\n"},
      {"no database", {"NODB"}, 1, "", "kade-list: no database: cannot open NODB/FILESBBS.ADX\n"},
      {"a listing that cannot be written",
       {"DB"},
       2,
       "",
       "kade-list: cannot write to standard output: ",
       true},
      {"a JSON document that cannot be written",
       {"--json", "DB"},
       2,
       "",
       "kade-list: cannot write to standard output: ",
       true},
      {"a usage that cannot be written",
       {"--help"},
       2,
       "",
       "kade-list: cannot write to standard output: ",
       true},
  };
  for (const ConventionCase& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      // Just the whole word DB is replaced. -DB and NODB stay as they are and are looked up from
      // RUN, where the first is the link and the second does not exist.
      if (arg == "DB") arg = dbDir();
    }
    // Writes to /dev/full fail as on a full disk. The shell opens it as standard output and exec
    // then puts kade-list in the shell's place, so the exit code is the program's own.
    RunResult result =
        c.outputFull ? listInShell("exec \"$0\" \"$@\" >/dev/full", args) : list(args);
    EXPECT_EQ(result.exitCode, c.code) << result.err;
    // The length is tested first because size() - 3 would wrap round for a shorter text and
    // compare() would throw.
    if (c.out.size() >= 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0) {
      std::string begins = c.out.substr(0, c.out.size() - 3);
      // substr() gives what there is when the output is shorter than expected, so a cut listing
      // fails the comparison and does not throw.
      EXPECT_EQ(result.out.substr(0, begins.size()), begins);
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    // An expected text of no length is the beginning of any message, so the line above would let
    // one through; this check demands silence on standard error.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
}  // namespace kadetest
