#include "tests/support/compared_cases.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace kadetest {
namespace {

using dbwriter::FilesDat;

// What a run over setUpSlashedDownloadDir prints from "Processing " on.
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

}  // namespace

dbwriter::Bytes comparedRecords(const std::vector<dbwriter::FileEntry>& entries) {
  FilesDat dat;
  for (const dbwriter::FileEntry& entry : entries) dat.add(entry);
  return dat.bytes();
}

void setUpRenameWithTheNewFilePresent(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("OLD.ZIP", dbwriter::kRecMissing),
                                                comparedEntry("OTHER.ZIP", 0)}));
  kade->placeFile("FILES/NEW.ZIP", "new content");
}

void setUpKillErasesTheFile(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}},
                     comparedRecords({comparedEntry("OLD.ZIP", 0), comparedEntry("KEEP.ZIP", 0)}));
  kade->placeFile("FILES/OLD.ZIP", "old");
  kade->placeFile("FILES/KEEP.ZIP", "keep");
}

void setUpClean(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("GONE.ZIP", dbwriter::kRecMissing),
                                                comparedEntry("HERE.ZIP", dbwriter::kRecMissing)}));
  kade->placeFile("FILES/HERE.ZIP", "here");
}

void setUpUndelete(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("A.ZIP", dbwriter::kRecDeleted),
                                                comparedEntry("B.ZIP", dbwriter::kRecDeleted)}));
}

void setUpContinuation(ProgramFixture* kade) {
  FilesDat dat;
  dbwriter::FileEntry first = comparedEntry("A.ZIP", 0);
  first.text1.assign(1990, 'x');
  dat.add(first);
  dat.add(comparedEntry("A.ZIP", 0));
  uint32_t bridge = dat.add(comparedEntry("B.ZIP", 0, 2));
  uint32_t area2 = dat.add(comparedEntry("A.ZIP", 0, 2));
  uint32_t last = dat.add(comparedEntry("A.ZIP", 0));
  dat.setContinuation(bridge, last);
  kade->writeRecords({{1, 0}, {2, area2}}, dat.bytes());
}

void setUpTaskActive(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1, 2}});
  kade->scratch().write("DB/ACTIVE00.DAT", std::string("x"));
}

void setUpMissingAreaIndex(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1}});
  unlink(kade->scratch().hostPath("DB/FILESBBS.ADX").c_str());
}

dbwriter::Bytes gameAndTetris(uint16_t tetrisFlags) {
  return comparedRecords({comparedEntry("GAME2.ARC", 0), comparedEntry("TETRIS.ZIP", tetrisFlags)});
}

void setUpSlashedDownloadDir(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, gameAndTetris(dbwriter::kRecDeleted));
  kade->writeDownloadDirs({1}, slashed(kade->programDir(kDownloadDirRel)));
  kade->placeFile("FILES/GAME2.ARC", "old");
}

void setUpOpusWithSlashes(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1}});
  kade->setEnv("OPUS", "C:/DB/BBS");
}

std::string usageOut(const ProgramFixture& kade) {
  return kade.banner() + kade.usage();
}

std::string opusWithSlashesOut(const ProgramFixture& kade) {
  return kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
         kade.endAfterProcessing({1}, 1);
}

std::string renameInSlashedDirOut(const ProgramFixture& kade) {
  return kade.runStart() + "\nChanging GAME2.ARC to GAME2.ZIP in Area 1.\n" +
         processedArea1(kade, "", 1, 0, 0);
}

std::string undeleteInSlashedDirOut(const ProgramFixture& kade) {
  return kade.runStart() + "\nUnDeleting *.ZIP in Area 1.\n" +
         processedArea1(kade, operationStatus("TETRIS.ZIP", "UnDeleted      "), 0, 1, 11);
}

std::string refusedAfterThePrmLine(const ProgramFixture& kade) {
  return kade.banner() + "\nPRM File = C:\\DB\\BBS.PRM,  Task = 00" + kade.finishLines(1, 0);
}

}  // namespace kadetest
