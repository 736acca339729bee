/*
 * Runs tables of stored names and patterns through matchAndRename, which takes its mode from the
 * global runOptions and its patterns from the global namePatterns, and edits the name in place.
 * Both globals are set afresh for each row, so no row depends on the one before it. The first
 * table runs in delete mode, where the name has to come back untouched. The second runs in rename
 * mode, where the result and the rewritten name are checked together.
 */
#include "filesdb/name_matcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "state/run_state.h"

namespace {

// Copies text into a fixed field, cut to the field's size.
template <size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

void setPatterns(const char* oldBase, const char* oldExt, const char* newBase, const char* newExt) {
  // Clearing the whole struct also empties oldName and newName, which the four copies below do not
  // set.
  namePatterns = NamePatterns{};
  put(namePatterns.oldBase, oldBase);
  put(namePatterns.oldExt, oldExt);
  put(namePatterns.newBase, newBase);
  put(namePatterns.newExt, newExt);
}

struct MatchRow {
  const char* stored;
  const char* oldBase;
  const char* oldExt;
  uint16_t result;
};

// A "?" at the end of a pattern may stand for no character, so "A?" takes A and AB but not ABC. In
// "A?C" the "?" uses up the C of AC, nothing is left for the literal C, and the row gives 0.
const MatchRow kMatchRows[] = {
    {"README.TXT", "READ*", "TXT", 1},
    {"README.TXT", "READ*", "", 1},
    {"README.TXT", "R?ADME", "TXT", 1},
    {"README.TXT", "READ", "TXT", 0},
    {"README.TXT", "????????", "???", 1},
    {"READ.ME", "????", "?", 0},
    {"READ.ME", "????", "??", 1},
    {"A.TXT", "A?", "TXT", 1},
    {"AB.TXT", "A?", "TXT", 1},
    {"ABC.TXT", "A?", "TXT", 0},
    {"A.TXT", "?A", "TXT", 0},
    {"AC.TXT", "A?C", "TXT", 0},
    {"ABC.TXT", "A*B*", "TXT", 1},
    {"AXB.TXT", "A*B*", "TXT", 0},
    {"readme.txt", "READ*", "TXT", 0},
    {"README", "READ*", "", 1},
    {"README", "READ*", "?", 1},
    {"README", "READ*", "TXT", 0},
    // A name that begins with a blank, a byte of 80h or above, or a ".", and
    // an empty name, never match.
    {" README.TXT", "*", "*", 0},
    {"\x80README.TXT", "*", "*", 0},
    {"", "", "", 0},
    {".ZIP", "", "", 0},
    {".ZIP", "*", "ZIP", 0},
};

TEST(NameMatcherTest, MatchTable) {
  for (const MatchRow& row : kMatchRows) {
    SCOPED_TRACE(std::string(row.stored) + " / " + row.oldBase + "." + row.oldExt);
    runOptions = RunOptions{static_cast<uint16_t>(DELETE | WILD_ANY), 0};
    setPatterns(row.oldBase, row.oldExt, "", "");
    // Room for 12 characters and the closing null: 8 for the base, the full stop and 3 for the
    // extension.
    char name[13];
    put(name, row.stored);
    EXPECT_EQ(matchAndRename(name), row.result);
    EXPECT_STREQ(name, row.stored);
  }
}

struct RenameRow {
  const char* stored;
  const char* oldBase;
  const char* oldExt;
  const char* newBase;
  const char* newExt;
  uint16_t result;
  const char* after;
};

const RenameRow kRenameRows[] = {
    {"README.TXT", "READ*", "TXT", "X*", "TXT", 1, "XEADME.TXT"},
    {"FILE1.ZIP", "*", "ZIP", "*", "ARC", 1, "FILE1.ARC"},
    {"FILE1.ZIP", "FILE?", "ZIP", "FILE?", "ARC", 1, "FILE1.ARC"},
    {"README.TXT", "README", "T?T", "README", "D?C", 1, "README.DXC"},
    {"README.TXT", "R?ADME", "TXT", "R?X", "TXT", 1, "REX.TXT"},
    {"README.TXT", "R*", "TXT", "???X*", "TXT", 1, "REAXME.TXT"},
    {"README.TXT", "README", "T*", "README", "D*", 1, "README.DXT"},
    {"OLD.TXT", "OLD*", "TXT", "NEWNAME*", "TXT", 1, "NEWNAME.TXT"},
    {"README.TXT", "READ*", "", "X*", "", 1, "XEADME.TXT"},
    {"README", "READ*", "", "X*", "", 1, "XEADME"},
    {"README", "READ*", "", "????????", "", 0, "README"},
    {"README.TXT", "RE*", "TXT", "R*", "TXT", 0, "README.TXT"},
    {"README.TXT", "R?ADME", "TXT", "??????X?", "TXT", 0, "README.TXT"},
    // Patterns that keep every character leave the name as it was.
    {"README.TXT", "R*", "T*", "????????", "???", 0, "README.TXT"},
    // Literals past the end of a part lengthen it; a "?" past its end stops.
    {"AB.TXT", "AB", "TXT", "ABC?", "TXT", 1, "ABC.TXT"},
    {"AB.TXT", "AB", "TXT", "A?C", "TXT", 0, "AB.TXT"},
    {"README.TXT", "README", "TXT", "AB", "TXT", 1, "AB.TXT"},
    // A rebuilt name over 12 characters is no match.
    {"ABCDEFGHI.TX", "*", "*", "*", "TXT", 0, "ABCDEFGHI.TX"},
    {"A.B.C", "A", "B.C", "X", "?.?", 1, "X.B.C"},
};

TEST(NameMatcherTest, RenameTable) {
  for (const RenameRow& row : kRenameRows) {
    SCOPED_TRACE(std::string(row.stored) + " -> " + row.newBase + "." + row.newExt);
    runOptions = RunOptions{static_cast<uint16_t>(RENAME | WILD_ANY), 0};
    setPatterns(row.oldBase, row.oldExt, row.newBase, row.newExt);
    char name[13];
    put(name, row.stored);
    EXPECT_EQ(matchAndRename(name), row.result);
    EXPECT_STREQ(name, row.after);
  }
}

}  // namespace
