/*
 * Runs file records through the rules for rename, delete, undelete, clean and privilege reset, and
 * compares the result with expected values. Each case first assigns the globals runOptions and
 * namePatterns, which outlive a test, then builds a record and calls selectRecord. That call fills
 * the working name and full path and may already change the record's flags. Where the second step
 * is tested, confirmUpdate follows only after a true result and gets the same full path.
 */
#include "filesdb/update_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "state/run_state.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::ScratchDir;

// Copies text into a fixed field, cut to the field's size.
template <size_t N>
void put(char (&field)[N], const char* text) {
  // snprintf ends the field with a zero, so at most N - 1 characters of text are kept.
  std::snprintf(field, N, "%s", text);
}

// A scratch directory with files/HERE.ZIP (7 bytes) and files/NEWHERE.ZIP
// (11 bytes); GONE.ZIP and NEWGONE.ZIP are absent, and so is nodir/.
class UpdateRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    // The closing slash matters: directory and name are joined with nothing added between them.
    files_ = root_ + "/files/";
    ASSERT_EQ(mkdir(files_.c_str(), 0755), 0);
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before a
    // test asks for the size. No newline is written, as it would count.
    std::ofstream(files_ + "HERE.ZIP") << "1234567";
    std::ofstream(files_ + "NEWHERE.ZIP") << "12345678901";
  }

  ScratchDir scratch_;
  std::string root_;
  std::string files_;
};

// The size 99 matches neither file on disk (7 and 11 bytes), so a record still showing 99
// afterwards did not take its size from a file.
FileRecord makeRecord(const char* name, uint16_t flags, uint8_t priv) {
  FileRecord record{};
  encodeFileName(&record, name);
  setRecordFlags(&record, flags);
  setRecordDownloadPriv(&record, priv);
  setRecordFileSize(&record, 99);
  return record;
}

// kNoDir stands for a path that is not created, kNoSeparator for an empty directory, which leaves
// the bare name as the full path.
enum Dir : uint8_t { kFiles, kNoDir, kNoSeparator };

struct Row {
  const char* label;
  uint16_t mode;
  uint16_t action;
  uint16_t flagsBefore;
  // Goes into both the record and the working name before the call.
  const char* stored;
  const char* oldName;
  const char* newName;
  Dir dir;
  uint8_t areaPriv;  // the record's own privilege is 10
  bool selected;
  // Also false when selected is false, because confirmUpdate is then not called.
  bool confirmed;
  uint16_t flagsAfter;
  const char* nameAfter;
  uint32_t sizeAfter;
  uint8_t privAfter;
};

const uint16_t M = REC_MISSING;
const uint16_t D = REC_DELETED;
const uint16_t X = REC_EXEMPT;

// In the first row GONE.ZIP is marked missing and NEWHERE.ZIP exists, so the mark goes and the
// size becomes 11; with both files absent the mark is set and 99 stays. A false confirmed does not
// undo the selection: "clean, file back" still ends with M | D, and "rename, only the old file"
// still ends with the new working name.
const Row kRows[] = {
    {"rename to a present file", RENAME, 0, M, "GONE.ZIP", "GONE.ZIP", "NEWHERE.ZIP", kFiles, 10,
     true, true, 0, "NEWHERE.ZIP", 11, 10},
    {"rename, both absent", RENAME, 0, 0, "GONE.ZIP", "GONE.ZIP", "NEWGONE.ZIP", kFiles, 10, true,
     true, M, "NEWGONE.ZIP", 99, 10},
    {"rename, only the old file", RENAME, 0, 0, "HERE.ZIP", "HERE.ZIP", "NEWGONE.ZIP", kFiles, 10,
     true, false, 0, "NEWGONE.ZIP", 99, 10},
    {"rename of a deleted record", RENAME, 0, D, "HERE.ZIP", "HERE.ZIP", "NEWGONE.ZIP", kFiles, 10,
     true, true, D, "NEWGONE.ZIP", 99, 10},
    {"rename of an exempt record, new file absent", RENAME, 0, X, "GONE.ZIP", "GONE.ZIP",
     "NEWGONE.ZIP", kFiles, 10, true, false, X, "NEWGONE.ZIP", 99, 10},
    {"rename of an exempt record, new file present", RENAME, 0, X | M, "GONE.ZIP", "GONE.ZIP",
     "NEWHERE.ZIP", kFiles, 10, true, true, X | M, "NEWHERE.ZIP", 99, 10},
    {"rename without a separator", RENAME, 0, 0, "GONE.ZIP", "GONE.ZIP", "NEWGONE.ZIP",
     kNoSeparator, 10, true, true, 0, "NEWGONE.ZIP", 99, 10},
    {"rename, other name", RENAME, 0, 0, "OTHER.ZIP", "GONE.ZIP", "NEWGONE.ZIP", kFiles, 10, false,
     false, 0, "OTHER.ZIP", 99, 10},
    {"delete, case ignored", DELETE, 0, 0, "here.zip", "HERE.ZIP", "", kFiles, 10, true, true, D,
     "here.zip", 99, 10},
    {"delete of a deleted record", DELETE, 0, D, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10, false,
     false, D, "HERE.ZIP", 99, 10},
    {"kill of a deleted record", DELETE, KILL, D, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10, true,
     true, D, "HERE.ZIP", 99, 10},
    {"undelete, file absent", UNDELETE, 0, D, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10, true, true, M,
     "GONE.ZIP", 99, 10},
    {"undelete, file present", UNDELETE, 0, D | M, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10, true,
     true, 0, "HERE.ZIP", 7, 10},
    {"undelete of a live record", UNDELETE, 0, 0, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10, false,
     false, 0, "HERE.ZIP", 99, 10},
    {"clean, file still absent", 0, CLEAN, M, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10, true, true,
     M | D, "GONE.ZIP", 99, 10},
    {"clean, file back", 0, CLEAN, M, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10, true, false, M | D,
     "HERE.ZIP", 99, 10},
    {"quick clean, file back", 0, CLEAN | CLEAN_QUICK, M, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10,
     true, true, M | D, "HERE.ZIP", 99, 10},
    {"clean of an unmarked record", 0, CLEAN, 0, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10, false,
     false, 0, "GONE.ZIP", 99, 10},
    {"clean of an exempt record", 0, CLEAN, M | X, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10, false,
     false, M | X, "GONE.ZIP", 99, 10},
    {"clean of a deleted record", 0, CLEAN, M | D, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10, false,
     false, M | D, "GONE.ZIP", 99, 10},
    {"clean-all, directory gone", 0, CLEAN | CLEAN_ALL, 0, "GONE.ZIP", "GONE.ZIP", "", kNoDir, 10,
     true, true, M | D, "GONE.ZIP", 99, 10},
    {"clean-all, directory there", 0, CLEAN | CLEAN_ALL, 0, "GONE.ZIP", "GONE.ZIP", "", kFiles, 10,
     false, false, 0, "GONE.ZIP", 99, 10},
    {"clean-all, exempt record", 0, CLEAN | CLEAN_ALL, X, "GONE.ZIP", "GONE.ZIP", "", kNoDir, 10,
     false, false, X, "GONE.ZIP", 99, 10},
    {"privilege reset", 0, PRIV_RESET, 0, "HERE.ZIP", "HERE.ZIP", "", kFiles, 50, true, true, 0,
     "HERE.ZIP", 7, 50},
    {"privilege reset, same privilege", 0, PRIV_RESET, 0, "HERE.ZIP", "HERE.ZIP", "", kFiles, 10,
     true, false, 0, "HERE.ZIP", 7, 10},
    {"privilege reset of a deleted record", 0, PRIV_RESET, D, "GONE.ZIP", "GONE.ZIP", "", kFiles,
     50, true, true, D, "GONE.ZIP", 99, 50},
    {"empty stored name", RENAME, 0, 0, "", "", "NEWGONE.ZIP", kFiles, 10, false, false, 0, "", 99,
     10},
};

TEST_F(UpdateRulesTest, RuleTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    runOptions = RunOptions{row.mode, row.action};
    // Clears what the previous row left, since only two of the fields are filled below.
    namePatterns = NamePatterns{};
    put(namePatterns.oldName, row.oldName);
    put(namePatterns.newName, row.newName);
    std::string directory = row.dir == kFiles ? files_ : row.dir == kNoDir ? root_ + "/nodir/" : "";
    FileRecord record = makeRecord(row.stored, row.flagsBefore, 10);
    char workingName[kWorkingNameSize];
    put(workingName, row.stored);
    char fullPath[kFullPathSize];
    bool selected = selectRecord(&record, directory.c_str(), workingName, fullPath);
    EXPECT_EQ(selected, row.selected);
    // Checked for unselected rows too: "rename, other name" must still give the directory followed
    // by OTHER.ZIP.
    EXPECT_EQ(std::string(fullPath), directory + row.nameAfter);
    // The order matters, as confirmUpdate needs the path that selectRecord has just written.
    bool confirmed = selected && confirmUpdate(&record, fullPath, row.areaPriv);
    EXPECT_EQ(confirmed, row.confirmed);
    EXPECT_EQ(recordFlags(&record), row.flagsAfter);
    EXPECT_STREQ(workingName, row.nameAfter);
    // "privilege reset, same privilege" expects 7 here although confirmUpdate returns false.
    EXPECT_EQ(recordFileSize(&record), row.sizeAfter);
    EXPECT_EQ(recordDownloadPriv(&record), row.privAfter);
  }
}

TEST_F(UpdateRulesTest, WildcardsGoThroughTheMatcher) {
  runOptions = RunOptions{static_cast<uint16_t>(RENAME | WILD_ANY), 0};
  // Both patterns are given in pieces and whole, with no call here to derive one form from the
  // other, so a changed pattern must be changed in both.
  namePatterns = NamePatterns{"*", "ZIP", "NEW*", "ZIP", "*.ZIP", "NEW*.ZIP"};
  FileRecord record = makeRecord("HERE.ZIP", 0, 10);
  char workingName[kWorkingNameSize] = "HERE.ZIP";
  char fullPath[kFullPathSize];
  ASSERT_TRUE(selectRecord(&record, files_.c_str(), workingName, fullPath));
  // NEW replaces the first three letters of HERE and the star keeps the fourth, E.
  EXPECT_STREQ(workingName, "NEWE.ZIP");
  EXPECT_EQ(std::string(fullPath), files_ + "NEWE.ZIP");
  // NEWE.ZIP is absent and HERE.ZIP present: the old name stays.
  EXPECT_FALSE(confirmUpdate(&record, fullPath, 10));
}

// A record that is not selected still gets its path, built from the stored name. The directory is
// used as text and need not exist.
TEST_F(UpdateRulesTest, FullPathIsDirectoryAndName) {
  runOptions = RunOptions{DELETE, 0};
  namePatterns = NamePatterns{};
  put(namePatterns.oldName, "B.ZIP");
  FileRecord record = makeRecord("A.ZIP", 0, 10);
  char workingName[kWorkingNameSize] = "A.ZIP";
  char fullPath[kFullPathSize];
  EXPECT_FALSE(selectRecord(&record, "C:\\FILES\\", workingName, fullPath));
  EXPECT_STREQ(fullPath, "C:\\FILES\\A.ZIP");
}

struct PathLength {
  const char* why;
  const char* stored;
  const char* oldName;
  const char* newName;
  // Counts the drive and the closing backslash: 74 plus the 5 characters of A.ZIP makes 79, which
  // fits, and 67 plus the 12 of LONGNAME.ZIP makes 79 as well.
  size_t directoryLength;
  uint16_t mode;
  bool selected;
  // Expected only for a record whose name matches; B.ZIP against A.ZIP leaves it false even with
  // 255 characters.
  bool pathTooLong;
};

// fullPath holds 79 characters: the directory with the longer of the stored
// and the new name must fit, or a matching record is passed over.
const PathLength kPathLengths[] = {
    {"a delete whose path is 79 characters", "A.ZIP", "A.ZIP", "", 74, DELETE, true, false},
    {"a delete whose path would be 80", "A.ZIP", "A.ZIP", "", 75, DELETE, false, true},
    {"a directory of 255 characters", "A.ZIP", "A.ZIP", "", 255, DELETE, false, true},
    {"a name that does not match", "B.ZIP", "A.ZIP", "", 255, DELETE, false, false},
    {"a longer new name that fits", "A.ZIP", "A.ZIP", "LONGNAME.ZIP", 67, RENAME, true, false},
    {"a longer new name that does not", "A.ZIP", "A.ZIP", "LONGNAME.ZIP", 68, RENAME, false, true},
    {"a longer stored name that does not", "LONGNAME.ZIP", "LONGNAME.ZIP", "B.ZIP", 68, RENAME,
     false, true},
};

TEST_F(UpdateRulesTest, PathLongerThanFullPathIsPassedOver) {
  for (const PathLength& row : kPathLengths) {
    SCOPED_TRACE(row.why);
    runOptions = RunOptions{row.mode, 0};
    namePatterns = NamePatterns{};
    put(namePatterns.oldName, row.oldName);
    put(namePatterns.newName, row.newName);
    // Three characters in front and one behind make the 4, so 74 gives 70 letters D. A length
    // below 4 would wrap around, being unsigned.
    std::string directory = "C:\\" + std::string(row.directoryLength - 4, 'D') + "\\";
    FileRecord record = makeRecord(row.stored, 0, 10);
    char workingName[kWorkingNameSize];
    put(workingName, row.stored);
    char fullPath[kFullPathSize + 1];
    // A guard byte just past the size selectRecord may use; a write beyond the end would change
    // it.
    fullPath[kFullPathSize] = 'Z';
    // Starts as the opposite of the expected value, so the check below passes only if selectRecord
    // sets it in both cases.
    bool pathTooLong = !row.pathTooLong;
    EXPECT_EQ(selectRecord(&record, directory.c_str(), workingName, fullPath, &pathTooLong),
              row.selected);
    EXPECT_EQ(pathTooLong, row.pathTooLong);
    // The deleted mark comes from selectRecord alone, as confirmUpdate is not called here; a
    // record passed over must keep its flags at 0.
    bool deleted = row.selected && row.mode == DELETE;
    EXPECT_EQ(recordFlags(&record), deleted ? D : 0);
    if (row.selected) {
      EXPECT_EQ(std::string(fullPath), directory + workingName);
    } else if (row.pathTooLong) {
      // A path that does not fit is left empty, not cut short, so it cannot name some other file.
      EXPECT_STREQ(fullPath, "");
    }
    EXPECT_EQ(fullPath[kFullPathSize], 'Z');
  }
}

}  // namespace
