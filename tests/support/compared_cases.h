// The cases that the tests comparing a real program with its flavour on this
// host (KAD.COM with build/kad under DOSBox, KADE.EXE with build/kade-os2
// through the tests' LX loader) share: how each sets up its database, and
// what both sides are to print where agreement alone would not tell.
#ifndef KADE_TESTS_SUPPORT_COMPARED_CASES_H_
#define KADE_TESTS_SUPPORT_COMPARED_CASES_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {

// The database files that a comparison reads back after each run.
const char kDatabaseFiles[][13] = {"BBS.PRM", "FILESBBS.ADX", "SYSFILE.DAT", "FILESBBS.DAT"};
// What the stand-in TIRVA.EXE ends with.
const int kStandInCode = 7;

// FILESBBS.DAT of the entries, in order.
dbwriter::Bytes comparedRecords(const std::vector<dbwriter::FileEntry>& entries);

// OLD.ZIP marked missing and NEW.ZIP's file there (a rename OLD.ZIP NEW.ZIP).
void setUpRenameWithTheNewFilePresent(ProgramFixture* kade);
// OLD.ZIP and KEEP.ZIP with their files (a kill of OLD.ZIP).
void setUpKillErasesTheFile(ProgramFixture* kade);
// GONE.ZIP and HERE.ZIP marked missing, HERE.ZIP's file there (a clean).
void setUpClean(ProgramFixture* kade);
// A.ZIP and B.ZIP deleted (an undelete of A.ZIP).
void setUpUndelete(ProgramFixture* kade);
// Area 1 runs over 2048-byte chunks into a record of area 2, whose
// continuation leads back to area 1's last record (a delete with /B1).
void setUpContinuation(ProgramFixture* kade);
// The task's active marker there.
void setUpTaskActive(ProgramFixture* kade);
// No FILESBBS.ADX.
void setUpMissingAreaIndex(ProgramFixture* kade);

// ---- Paths written with "/".

// Area 1 with GAME2.ARC, whose file lies in its download directory, and
// TETRIS.ZIP with tetrisFlags, whose file does not.
dbwriter::Bytes gameAndTetris(uint16_t tetrisFlags);
// gameAndTetris with TETRIS.ZIP deleted, SYSFILE.DAT writing the download
// directory as C:/FILES/.
void setUpSlashedDownloadDir(ProgramFixture* kade);
// OPUS written with "/" (C:/DB/BBS).
void setUpOpusWithSlashes(ProgramFixture* kade);
// What the cases print: the usage (a name with "/"), the rename A.ZIP
// B.ZIP under OPUS with "/", the rename GAME2.ARC GAME2.ZIP cancelled, and
// the undelete *.ZIP that marks TETRIS.ZIP missing.
std::string usageOut(const ProgramFixture& kade);
std::string opusWithSlashesOut(const ProgramFixture& kade);
std::string renameInSlashedDirOut(const ProgramFixture& kade);
std::string undeleteInSlashedDirOut(const ProgramFixture& kade);

// The banner, the parameter-file line and the end of a run refused there.
std::string refusedAfterThePrmLine(const ProgramFixture& kade);

// ---- Path forms and device names.

// A run over a path form of tests/support/path_forms.h, or over a name that
// is a device, and what it is to print, end with and leave, on each build.
struct PathCase {
  std::string name;
  std::function<void(ProgramFixture*)> setUp;
  std::vector<std::string> args;
  std::function<std::string(const ProgramFixture&)> expectedOut;
  std::function<int(Build)> expectedCode;
  // FILESBBS.DAT as the run is to leave it; null: not judged.
  std::function<dbwriter::Bytes(Build)> expectedDat;
  // A file below the scratch directory that the run must leave; "": none.
  std::string keptFile;
};

// Each form as the task directory, first with the marker in the directory
// it names (the run refuses to go on), then with a marker in every other
// directory of the forms (the run goes on); then each form as the directory
// of the parameter file in OPUS, as the database directory that BBS.PRM
// names (the "Database Path" line shows it as written), as an area's
// download directory (an undelete that finds the file there) and as the
// download directory that a clean with /CA finds (its records stay); then
// OPUS=C: with BBS.PRM at the root only (not read), the stored name with a
// trailing dot, and the device names.
std::vector<PathCase> pathCases();

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_COMPARED_CASES_H_
