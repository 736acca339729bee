// The checks before the first change, end to end: the run description for
// every form of the area list, the areas reported missing, the names as the
// patterns cut them, the dangerous wildcard refusals and the same-name
// refusal.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace kadetest {
namespace {

class NamePatternsTest : public EachBuildTest {
 protected:
  // A run that prints line as its description, then after, and then scans
  // the table entries.
  std::string description(const std::string& line, const std::vector<uint16_t>& entries,
                          uint16_t totalAreasFound, const std::string& after = "") {
    return kade.runStart() + "\n" + line + "\n" + after +
           kade.endAfterProcessing(entries, totalAreasFound);
  }
};
KADE_FOR_EACH_BUILD(NamePatternsTest);

struct AreaListCase {
  std::vector<std::string> areas;
  const char* text;
  const char* missing;
  std::vector<uint16_t> entries;  // the table slots within areaCount afterwards
};

const AreaListCase kAreaLists[] = {
    {{"12"}, "Area 12.", "", {12}},
    {{"12", "3"}, "Areas 3, 12.", "", {3, 12}},
    {{"3", "65534", "9", "12"}, "Areas 3, 9, 12, 65534.", "", {3, 9, 12, 65534}},
    {{"5", "7", "9"}, "Areas 9", "Area 5 not found.\nArea 7 not found.\n", {9}},
    {{"9", "5", "7"}, "Areas 9", "Area 5 not found.\nArea 7 not found.\n", {9}},
    {{"12", "5", "3"}, "Areas 3, 12", "Area 5 not found.\n", {3, 12}},
    {{"5"}, "Area [No Area Found]", "Area 5 not found.\n", {}},
    {{"0"}, "Area [No Area Found]", "Area 0 not found.\n", {}},
    {{"5", "6"}, "Areas", "Area 5 not found.\nArea 6 not found.\n", {}},
    // A number given twice: the second slot stays empty and is not reported.
    {{"9", "9"}, "Areas 9", "", {9, kNoArea}},
    // 65535 is the empty slot's value: never found, never reported.
    {{"65535"}, "Area [No Area Found]", "", {kNoArea}},
    {{"/A", "5"}, "All Areas.", "", {3, 9, 12, 65534}},
};

TEST_P(NamePatternsTest, DescriptionListsTheAreasAndReportsTheMissing) {
  kade.writeDatabase({{3, 9, 12, 65534}});
  for (const AreaListCase& list : kAreaLists) {
    SCOPED_TRACE(list.text);
    std::vector<std::string> args = {"A.ZIP", "B.ZIP"};
    args.insert(args.end(), list.areas.begin(), list.areas.end());
    kade.expectRun(args,
                   description(std::string("Changing A.ZIP to B.ZIP in ") + list.text, list.entries,
                               4, list.missing),
                   0);
  }
}

// The description has room for 79 characters; a longer list is cut there.
TEST_P(NamePatternsTest, DescriptionIsCutAt79Characters) {
  std::vector<uint16_t> areas;
  for (uint16_t n = 10001; n <= 10012; ++n) areas.push_back(n);
  areas.push_back(10);
  areas.push_back(100);
  kade.writeDatabase({areas});
  struct Case {
    std::vector<uint16_t> given;
    std::string text;
  };
  std::vector<uint16_t> ten(areas.begin(), areas.begin() + 10);
  std::vector<uint16_t> twelve(areas.begin(), areas.begin() + 12);
  std::string tenText =
      "Areas 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008, 10009, 10010";
  std::vector<Case> cases = {
      {ten, tenText + "."},
      {ten, tenText + ", 10."},  // 79 characters: whole
      {ten, tenText + ", 100"},  // 80 characters: the full stop is cut
      {twelve, tenText + ", 100"},
  };
  cases[1].given.push_back(10);
  cases[2].given.push_back(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> args = {"A.ZIP", "B.ZIP"};
    for (uint16_t n : c.given) args.push_back(std::to_string(n));
    kade.expectRun(args, description("Changing A.ZIP to B.ZIP in " + c.text, c.given, 14), 0);
  }
}

struct NameCase {
  std::vector<std::string> names;  // OldName, then NewName or the operation
  const char* line;                // the description, or null for a refusal
};

const NameCase kNames[] = {
    // Names as the patterns cut them.
    {{"LONGFILENAM", "/D"}, "Deleting LONGFILE in Area 1."},
    {{"ABCDEFGHIJ.Z", "/D"}, "Deleting ABCDEFGH.Z in Area 1."},
    {{"ABC.DEFG", "/D"}, "Deleting ABC.DEF in Area 1."},
    {{"A.B.C", "/D"}, "Deleting A.B.C in Area 1."},
    {{"FILE.", "/D"}, "Deleting FILE in Area 1."},
    {{".ZIP", "/D"}, "Deleting .ZIP in Area 1."},
    // An extension beginning with a byte of 80h or above gets no full stop.
    {{"A.\xE4Z", "/D"}, "Deleting A\xE4Z in Area 1."},
    {{"A*B?.Z*Q", "/D"}, "Deleting A*.Z* in Area 1."},
    {{"AB?D.Z?P", "/D"}, "Deleting AB?D.Z?P in Area 1."},
    {{"F*X.ZIP", "G*Y.ZIP"}, "Changing F*.ZIP to G*.ZIP in Area 1."},
    // Wildcards that are accepted.
    {{"*.*", "/C"}, "Cleaning *.* in Area 1."},
    {{"*.*", "/DU"}, "UnDeleting *.* in Area 1."},
    {{"*.*", "/DPR"}, "Resetting Download Priv for *.* in Area 1."},
    {{"*", "/D"}, "Deleting * in Area 1."},
    {{"*.ZIP", "*.ARC"}, "Changing *.ZIP to *.ARC in Area 1."},
    {{"FOO.*", "BAR.*"}, "Changing FOO.* to BAR.* in Area 1."},
    // Dangerous combinations.
    {{"*.*", "/D"}, nullptr},
    {{"*X.*Y", "/D!"}, nullptr},
    {{"*.*", "*.*"}, nullptr},
    {{"A.ZIP", "*.*"}, nullptr},
    {{"FOO*.ZIP", "BAR.ZIP"}, nullptr},
    {{"FOO?.ZIP", "BAR.ZIP"}, nullptr},
    {{"A.*", "*.B"}, nullptr},
};

TEST_P(NamePatternsTest, NamesAreCutAndDangerousWildcardsRefused) {
  kade.writeDatabase({{1}});
  for (const NameCase& name : kNames) {
    SCOPED_TRACE(name.names[0] + " " + name.names[1]);
    std::vector<std::string> args = name.names;
    args.push_back("1");
    if (name.line != nullptr) {
      kade.expectRun(args, description(name.line, {1}, 1), 0);
    } else {
      kade.expectRun(
          args,
          kade.runStart() + "\nPossible Dangerous Wildcard Combination!\n" + kade.finishLines(1, 1),
          1);
    }
  }
}

TEST_P(NamePatternsTest, EqualNamesAreRefusedAfterTheDescription) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
    const char* missing;
  };
  const Case cases[] = {
      {{"foo.zip", "FOO.ZIP", "1"}, "Changing FOO.ZIP to FOO.ZIP in Area 1.", ""},
      {{"ABCDEFGHX.Z", "ABCDEFGHY.Z", "1"}, "Changing ABCDEFGH.Z to ABCDEFGH.Z in Area 1.", ""},
      {{"FILE.", "FILE", "1", "5"}, "Changing FILE to FILE in Areas 1", "Area 5 not found.\n"},
      // Outside a rename only an empty oldName matches.
      {{".", "/D", "1"}, "Deleting  in Area 1.", ""},
  };
  kade.writeDatabase({{1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kade.expectRun(c.args,
                   kade.runStart() + "\n" + c.line + "\n" + c.missing +
                       "\nHuh?  The oldName and newName filenames match.\n" +
                       kade.finishLines(1, 1),
                   1);
  }
}

}  // namespace
}  // namespace kadetest

// The pattern preparation itself, on the module's state: the parts that the
// matcher sees and the wildcard bits.
#include "run/name_patterns.h"
#include "state/run_state.h"

namespace kadetest {
namespace {

TEST(NamePatternPreparationTest, PartsAreSplitCutAndMarked) {
  struct Case {
    const char* oldArg;
    const char* newArg;  // null: not a rename
    const char* oldBase;
    const char* oldExt;
    const char* oldName;
    const char* newName;
    uint16_t wildBits;
  };
  const Case cases[] = {
      {"LONGFILENAM", nullptr, "LONGFILE", "", "LONGFILE", "", 0},
      {"ABCDEFGHIJ.Z", nullptr, "ABCDEFGH", "Z", "ABCDEFGH.Z", "", 0},
      {"A.B.C", nullptr, "A", "B.C", "A.B.C", "", 0},
      {"FILE.", nullptr, "FILE", "", "FILE", "", 0},
      {".ZIP", nullptr, "", "ZIP", ".ZIP", "", 0},
      {"A*B?.Z*Q", nullptr, "A*", "Z*", "A*.Z*", "", WILD_ANY | WILD_OLD_BASE | WILD_OLD_EXT},
      {"AB?D.Z?P", nullptr, "AB?D", "Z?P", "AB?D.Z?P", "", WILD_ANY | WILD_OLD_BASE | WILD_OLD_EXT},
      {"*.ZIP", "*.ARC", "*", "ZIP", "*.ZIP", "*.ARC", WILD_ANY | WILD_OLD_BASE | WILD_NEW_BASE},
      {"FOO.*", "BAR.*", "FOO", "*", "FOO.*", "BAR.*", WILD_ANY | WILD_OLD_EXT | WILD_NEW_EXT},
      {"A.\xe4Z", nullptr, "A", "\xe4Z", "A\xe4Z", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldArg);
    runOptions = RunOptions{};
    namePatterns = NamePatterns{};
    if (c.newArg != nullptr) runOptions.modeFlags = RENAME;
    char oldArg[16];
    char newArg[16];
    snprintf(oldArg, sizeof oldArg, "%s", c.oldArg);
    snprintf(newArg, sizeof newArg, "%s", c.newArg != nullptr ? c.newArg : "");
    char program[] = "kade";
    char* argv[] = {program, oldArg, newArg, nullptr};
    readNames(argv);
    prepareNamePatterns();
    EXPECT_STREQ(namePatterns.oldBase, c.oldBase);
    EXPECT_STREQ(namePatterns.oldExt, c.oldExt);
    EXPECT_STREQ(namePatterns.oldName, c.oldName);
    EXPECT_STREQ(namePatterns.newName, c.newName);
    EXPECT_EQ(runOptions.modeFlags & ~RENAME, c.wildBits);
  }
}

}  // namespace
}  // namespace kadetest
