/*
 * Prepares small file databases for program runs and spells out the screen text, exit code and
 * records that those runs are to give. The setUp functions write records and files through a
 * ProgramFixture before a run; the Out functions put the expected text together from the same
 * fixture, so that it follows the build under test. pathCases() makes six families of cases from
 * the list of path forms, then adds single cases for a bare drive, a trailing dot and device
 * names. Its lambdas run later, once a fixture or build is given. Where builds differ, text, code
 * and records all hang on namesItsDirectory.
 */
#include "tests/support/compared_cases.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/path_forms.h"

namespace kadetest {
namespace {

using dbwriter::FilesDat;

// What a run over setUpSlashedDownloadDir prints from "Processing " on.
std::string processedArea1(const ProgramFixture& kade, const std::string& status,
                           uint32_t cancelled, uint32_t accepted, int code) {
  Totals totals;
  // The two counts go with the code: callers that pass accepted 1 or 2 pass code 11, and the
  // advice is printed; those that pass accepted 0 pass code 0, and it is left out.
  totals.cancelled = cancelled;
  totals.accepted = accepted;
  // Two, because the databases used with this text hold two records in area 1. A setup with
  // another number of records needs another total.
  totals.filesProcessed = 2;
  totals.areasProcessed = 1;
  totals.totalAreasFound = 1;
  return "\nProcessing Area:   N/A " + areaMark(1) + status + " \b\n" +
         kade.finishWith(code, totals, accepted > 0 ? kConvenienceAdvice : "");
}

// Drive C's root as the build is told it.
std::string driveRoot(const ProgramFixture& kade) {
  // The Win32 build is given the fixture's own directory as the root, the other builds a drive C:.
  return kade.build() == Build::kWin32 ? kade.programDir("") : "C:\\";
}

PathForm formOf(const ProgramFixture& kade, size_t index) {
  return pathForms(driveRoot(kade))[index];
}

// Whether the build reads the form as DOS does: the Linux build takes a
// rooted path without a drive as a host path, which names nothing here.
bool namesItsDirectory(Build build, const PathForm& form) {
  // On kHost a form with rootedWithoutDrive set gives false; on the other builds the same form
  // gives true. A form without that flag gives true on every build.
  return !(build == Build::kHost && form.rootedWithoutDrive);
}

// Makes the directories of all the forms, not just that of the form under test, since the
// TaskMarkerBeside cases write into the others as well.
void makeFormDirectories(ProgramFixture* kade) {
  for (const std::string& directory : pathFormDirectories(driveRoot(*kade))) {
    // An empty name in the list leaves nothing to make.
    if (!directory.empty()) kade->scratch().makeDir(directory);
  }
}

// Expected of the run A.ZIP B.ZIP 1 over the database of writeDatabase with area 1. Its code is 0,
// and cases with different forms share it.
std::string renameRunOut(const ProgramFixture& kade) {
  return kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
         kade.endAfterProcessing({1}, 1);
}

// Makes both the record before a run and the one expected after it, so that fields the run leaves
// alone compare equal.
dbwriter::FileEntry hereEntry(uint16_t flags) {
  return comparedEntry("HERE.ZIP", flags);
}

}  // namespace

// The order of the entries is the order of the records in the file, so an expected result must
// list them as the setup did.
dbwriter::Bytes comparedRecords(const std::vector<dbwriter::FileEntry>& entries) {
  FilesDat dat;
  for (const dbwriter::FileEntry& entry : entries) dat.add(entry);
  return dat.bytes();
}

void setUpRenameWithTheNewFilePresent(ProgramFixture* kade) {
  // The pair {1, 0} starts area 1 at position 0, the first record. OTHER.ZIP is a record that the
  // rename does not name.
  kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("OLD.ZIP", dbwriter::kRecMissing),
                                                comparedEntry("OTHER.ZIP", 0)}));
  kade->placeFile("FILES/NEW.ZIP", "new content");
}

// KEEP.ZIP has a record and a file of its own, so a kill that reaches beyond OLD.ZIP shows in both
// places.
void setUpKillErasesTheFile(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}},
                     comparedRecords({comparedEntry("OLD.ZIP", 0), comparedEntry("KEEP.ZIP", 0)}));
  kade->placeFile("FILES/OLD.ZIP", "old");
  kade->placeFile("FILES/KEEP.ZIP", "keep");
}

// Both records start with the same flag; what tells them apart is the file placed for HERE.ZIP, so
// the clean has to look into the directory to treat them differently.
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
  // 1990 bytes of text leave 58 bytes of the first 2048-byte chunk for the rest of this record,
  // which pushes the later records towards and over the chunk's end.
  first.text1.assign(1990, 'x');
  dat.add(first);
  dat.add(comparedEntry("A.ZIP", 0));
  // add() returns the record's position, which serves as the start of an area or as the two ends
  // of a link. In the file, two records of area 1 come first, then two of area 2 and one more of
  // area 1.
  uint32_t bridge = dat.add(comparedEntry("B.ZIP", 0, 2));
  uint32_t area2 = dat.add(comparedEntry("A.ZIP", 0, 2));
  uint32_t last = dat.add(comparedEntry("A.ZIP", 0));
  // The link can be set only now, because the position of the last record is not known until it
  // has been added.
  dat.setContinuation(bridge, last);
  // Area 2 is entered at its second record, past the bridge, so a reader comes to the bridge by
  // running on from area 1.
  kade->writeRecords({{1, 0}, {2, area2}}, dat.bytes());
}

void setUpTaskActive(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1, 2}});
  // The 00 in the marker's name is the task number, the one the output shows as Task = 00.
  kade->scratch().write("DB/ACTIVE00.DAT", std::string("x"));
}

void setUpMissingAreaIndex(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1}});
  // The database is written in full first, so that the index is the one file taken away.
  unlink(kade->scratch().hostPath("DB/FILESBBS.ADX").c_str());
}

// The flags are a parameter so that the same two records can stand for the state before a run and
// for the state after it; GAME2.ARC has flags 0 in both.
dbwriter::Bytes gameAndTetris(uint16_t tetrisFlags) {
  return comparedRecords({comparedEntry("GAME2.ARC", 0), comparedEntry("TETRIS.ZIP", tetrisFlags)});
}

void setUpSlashedDownloadDir(ProgramFixture* kade) {
  kade->writeRecords({{1, 0}}, gameAndTetris(dbwriter::kRecDeleted));
  kade->writeDownloadDirs({1}, slashed(kade->programDir(kDownloadDirRel)));
  // No file is placed for TETRIS.ZIP: the undelete of *.ZIP matches its record and then finds
  // nothing in the directory.
  kade->placeFile("FILES/GAME2.ARC", "old");
}

void setUpOpusWithSlashes(ProgramFixture* kade) {
  kade->writeDatabase(Database{{1}});
  // OPUS holds the parameter file's path without the extension, so this value leads to BBS.PRM in
  // DB.
  kade->setEnv("OPUS", "C:/DB/BBS");
}

std::string usageOut(const ProgramFixture& kade) {
  return kade.banner() + kade.usage();
}

// The same text as renameRunOut gives: the slashes in OPUS are not to change what the run does to
// area 1.
std::string opusWithSlashesOut(const ProgramFixture& kade) {
  return kade.runStart() + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
         kade.endAfterProcessing({1}, 1);
}

std::string renameInSlashedDirOut(const ProgramFixture& kade) {
  // A cancelled rename prints no status line and accepts nothing, so the code is 0 and no advice
  // follows.
  return kade.runStart() + "\nChanging GAME2.ARC to GAME2.ZIP in Area 1.\n" +
         processedArea1(kade, "", 1, 0, 0);
}

std::string undeleteInSlashedDirOut(const ProgramFixture& kade) {
  // The undelete counts as accepted although the file is absent, hence code 11. GAME2.ARC does not
  // match *.ZIP but is still among the two files processed. The status word is padded with blanks
  // to 15 characters.
  return kade.runStart() + "\nUnDeleting *.ZIP in Area 1.\n" +
         processedArea1(kade, operationStatus("TETRIS.ZIP", "UnDeleted      "), 0, 1, 11);
}

std::string refusedAfterThePrmLine(const ProgramFixture& kade) {
  // The closing lines follow the parameter-file line at once, with code 1 and no Database Path
  // line between them.
  return kade.banner() + "\nPRM File = C:\\DB\\BBS.PRM,  Task = 00" + kade.finishLines(1, 0);
}

std::vector<PathCase> pathCases() {
  std::vector<PathCase> cases;
  // No fixture exists while the list is being made, so the names and the count come from the forms
  // of C:\. A lambda that gets a fixture asks formOf for the paths of its build.
  const size_t count = pathForms("C:\\").size();
  auto taskDirIs = [](ProgramFixture* kade, const PathForm& form) {
    // writeDatabase writes a BBS.PRM too, so it has to come before the one below that puts the
    // form in taskDir. The database directory stays DB, so the form decides only where the marker
    // is looked for.
    kade->writeDatabase(Database{{1}});
    dbwriter::Prm prm;
    prm.databaseDir = kade->programDir("DB");
    prm.taskDir = form.form;
    kade->writeDbFile("BBS.PRM", dbwriter::prmBytes(prm));
    makeFormDirectories(kade);
  };
  // The lambdas take i and taskDirIs by value, because they are called after this loop and this
  // function have ended.
  for (size_t i = 0; i < count; ++i) {
    cases.push_back(
        {"TaskMarkerIn" + pathForms("C:\\")[i].name,
         [i, taskDirIs](ProgramFixture* kade) {
           PathForm form = formOf(*kade, i);
           taskDirIs(kade, form);
           // The marker goes where DOS takes the form to lead, even for a build that reads the
           // form otherwise.
           kade->scratch().write(inFormDirectory(form.dosDir, "ACTIVE00.DAT"), "x");
         },
         {"A.ZIP", "B.ZIP", "1"},
         [i](const ProgramFixture& kade) {
           // A build for which the form names nothing does not see the marker and carries out the
           // rename with code 0; the others stop after the opening lines with code 3.
           if (!namesItsDirectory(kade.build(), formOf(kade, i))) return renameRunOut(kade);
           return kade.runStart() + kade.finishLines(3, 0);
         },
         [i](Build build) { return namesItsDirectory(build, pathForms("C:\\")[i]) ? 3 : 0; },
         nullptr,
         ""});
  }
  // These cases catch a form that is resolved to the wrong directory: a marker found there would
  // stop the run. A build for which the form names nothing goes on as well, so text and code need
  // no test of the build.
  for (size_t i = 0; i < count; ++i) {
    cases.push_back({"TaskMarkerBeside" + pathForms("C:\\")[i].name,
                     [i, taskDirIs](ProgramFixture* kade) {
                       PathForm form = formOf(*kade, i);
                       taskDirIs(kade, form);
                       for (const std::string& other : pathFormDirectories(driveRoot(*kade))) {
                         // The form's own directory must stay without a marker, or the run would
                         // rightly stop.
                         if (other != form.dosDir) {
                           kade->scratch().write(inFormDirectory(other, "ACTIVE00.DAT"), "x");
                         }
                       }
                     },
                     {"A.ZIP", "B.ZIP", "1"},
                     renameRunOut,
                     [](Build) { return 0; },
                     nullptr,
                     ""});
  }
  for (size_t i = 0; i < count; ++i) {
    cases.push_back(
        {"ParameterFileIn" + pathForms("C:\\")[i].name,
         [i](ProgramFixture* kade) {
           PathForm form = formOf(*kade, i);
           kade->writeDatabase(Database{{1}});
           makeFormDirectories(kade);
           dbwriter::Bytes prm = kade->readDbFile("BBS.PRM");
           // The file is read before it is removed and written again only afterwards, so a form
           // that leads to DB itself still ends up with its copy. With the original gone, the run
           // cannot succeed by reading it from DB.
           unlink(kade->scratch().hostPath("DB/BBS.PRM").c_str());
           kade->scratch().write(inFormDirectory(form.dosDir, "BBS.PRM"), prm);
           // A form that ends with a backslash gets the base name BBS added; another form, such as
           // a bare drive, is passed as it is. Either way the program is to show the form followed
           // by BBS.PRM. back() needs a form that is not empty.
           bool directory = form.form.back() == '\\';
           kade->setEnv("OPUS", directory ? form.form + "BBS" : form.form);
         },
         {"A.ZIP", "B.ZIP", "1"},
         [i](const ProgramFixture& kade) {
           PathForm form = formOf(kade, i);
           if (namesItsDirectory(kade.build(), form)) return renameRunOut(kade);
           // Without the parameter file the form itself becomes the database path, so the index is
           // looked for there too, and its absence ends the run with code 1.
           return kade.banner() + "\nCould NOT Open " + form.form + "BBS.PRM " +
                  "\nPRM File = " + form.form + "BBS.PRM,  Task = 00" +
                  "\nDatabase Path = " + form.form + "\n" + "\nCould NOT Open " + form.form +
                  "FILESBBS.ADX " + kade.finishLines(1, 0);
         },
         [i](Build build) { return namesItsDirectory(build, pathForms("C:\\")[i]) ? 0 : 1; },
         nullptr,
         ""});
  }
  for (size_t i = 0; i < count; ++i) {
    cases.push_back(
        {"DatabaseDirIs" + pathForms("C:\\")[i].name,
         [i](ProgramFixture* kade) {
           PathForm form = formOf(*kade, i);
           kade->writeDatabase(Database{{1}});
           makeFormDirectories(kade);
           // The three data files move to the form's directory while BBS.PRM stays in DB, so the
           // run reaches them only through the directory named in BBS.PRM.
           for (const char* name : {"FILESBBS.ADX", "SYSFILE.DAT", "FILESBBS.DAT"}) {
             dbwriter::Bytes bytes = kade->readDbFile(name);
             unlink(kade->scratch().hostPath(std::string("DB/") + name).c_str());
             kade->scratch().write(inFormDirectory(form.dosDir, name), bytes);
           }
           dbwriter::Prm prm;
           prm.databaseDir = form.form;
           // The task directory stays DB, which keeps the marker check apart from the form under
           // test.
           prm.taskDir = kade->programDir("DB");
           kade->writeDbFile("BBS.PRM", dbwriter::prmBytes(prm));
         },
         {"A.ZIP", "B.ZIP", "1"},
         [i](const ProgramFixture& kade) {
           PathForm form = formOf(kade, i);
           // The line shows the directory as written; a FILESBBS.DAT in the
           // working directory puts that directory in its place.
           std::string shown = form.dosDir == "RUN" ? kade.programDir("RUN") : form.form;
           // The parameter-file line is to show the database directory from BBS.PRM, not DB, where
           // the file was read.
           std::string start = kade.banner() + "\nPRM File = " + form.form + "BBS.PRM,  Task = 00" +
                               "\nDatabase Path = " + shown + "\n";
           if (!namesItsDirectory(kade.build(), form)) {
             // BBS.PRM itself was read, so the index is the first file that fails to open here,
             // and one such message is expected instead of two.
             return start + "\nCould NOT Open " + form.form + "FILESBBS.ADX " +
                    kade.finishLines(1, 0);
           }
           return start + "\nChanging A.ZIP to B.ZIP in Area 1.\n" +
                  kade.endAfterProcessing({1}, 1);
         },
         [i](Build build) { return namesItsDirectory(build, pathForms("C:\\")[i]) ? 0 : 1; },
         nullptr,
         ""});
  }
  // Text and code are the same whether or not the file is found; expectedDat is what tells the two
  // outcomes apart.
  for (size_t i = 0; i < count; ++i) {
    cases.push_back(
        {"DownloadDirIs" + pathForms("C:\\")[i].name,
         [i](ProgramFixture* kade) {
           PathForm form = formOf(*kade, i);
           kade->writeRecords({{1, 0}}, comparedRecords({hereEntry(dbwriter::kRecDeleted),
                                                         comparedEntry("KEEP.ZIP", 0)}));
           kade->writeDownloadDirs({1}, form.form);
           makeFormDirectories(kade);
           kade->placeFile(inFormDirectory(form.dosDir, "HERE.ZIP"), "here");
         },
         {"HERE.ZIP", "/DU", "1"},
         [](const ProgramFixture& kade) {
           return kade.runStart() + "\nUnDeleting HERE.ZIP in Area 1.\n" +
                  processedArea1(kade, operationStatus("HERE.ZIP", "UnDeleted      "), 0, 1, 11);
         },
         [](Build) { return 11; },
         [i](Build build) {
           // Starts from the outcome for a directory that is not found: no longer deleted, but
           // marked missing.
           dbwriter::FileEntry here = hereEntry(dbwriter::kRecMissing);
           if (namesItsDirectory(build, pathForms("C:\\")[i])) {
             here = hereEntry(0);
             // The undelete takes size and time from the file it finds: 4 is the length of "here".
             here.fileSize = 4;
             here.fileDate = kFileFatDate;
             here.fileTime = kFileFatTime;
           }
           return comparedRecords({here, comparedEntry("KEEP.ZIP", 0)});
         },
         ""});
  }
  for (size_t i = 0; i < count; ++i) {
    cases.push_back(
        {"CleanAllFindsTheDirectory" + pathForms("C:\\")[i].name,
         [i](ProgramFixture* kade) {
           PathForm form = formOf(*kade, i);
           // Neither record has a file in the form's directory, so what keeps them is that the
           // directory itself is found.
           kade->writeRecords({{1, 0}},
                              comparedRecords({hereEntry(0), comparedEntry("KEEP.ZIP", 0)}));
           kade->writeDownloadDirs({1}, form.form);
           makeFormDirectories(kade);
         },
         {"*.*", "/CA", "1"},
         [i](const ProgramFixture& kade) {
           std::string out = kade.runStart() + "\nCleaning *.* in Area 1.\n";
           // With the directory found, nothing is cleaned or accepted and the code is 0. Otherwise
           // both records are cleaned, which makes accepted 2 and the code 11.
           if (namesItsDirectory(kade.build(), formOf(kade, i))) {
             return out + processedArea1(kade, "", 0, 0, 0);
           }
           std::string word = "Cleaned Out    ";
           return out + processedArea1(
                            kade,
                            operationStatus("HERE.ZIP", word) + operationStatus("KEEP.ZIP", word),
                            0, 2, 11);
         },
         [i](Build build) { return namesItsDirectory(build, pathForms("C:\\")[i]) ? 0 : 11; },
         [i](Build build) {
           // A cleaned record carries both flags, missing and deleted; flags 0 means the run left
           // it as the setup wrote it.
           uint16_t flags = namesItsDirectory(build, pathForms("C:\\")[i])
                                ? 0
                                : dbwriter::kRecMissing | dbwriter::kRecDeleted;
           return comparedRecords({hereEntry(flags), comparedEntry("KEEP.ZIP", flags)});
         },
         ""});
  }
  // OPUS=C: names drive C's current directory, not its root: a BBS.PRM at
  // the root is not read.
  cases.push_back({"ParameterFileAtTheRootWithTheDriveAlone",
                   [](ProgramFixture* kade) {
                     kade->writeDatabase(Database{{1}});
                     dbwriter::Bytes prm = kade->readDbFile("BBS.PRM");
                     unlink(kade->scratch().hostPath("DB/BBS.PRM").c_str());
                     kade->scratch().write("BBS.PRM", prm);  // the root of drive C
                     kade->setEnv("OPUS", "C:");
                   },
                   {"A.ZIP", "B.ZIP", "1"},
                   [](const ProgramFixture& kade) {
                     return kade.banner() + "\nCould NOT Open C:BBS.PRM " +
                            "\nPRM File = C:BBS.PRM,  Task = 00" + "\nDatabase Path = C:\n" +
                            "\nCould NOT Open C:FILESBBS.ADX " + kade.finishLines(1, 0);
                   },
                   [](Build) { return 1; },
                   nullptr,
                   ""});
  // A stored name that ends with a dot names the file without it.
  cases.push_back({"StoredNameWithATrailingDot",
                   [](ProgramFixture* kade) {
                     kade->writeRecords(
                         {{1, 0}}, comparedRecords({comparedEntry("README.", dbwriter::kRecDeleted),
                                                    comparedEntry("KEEP.ZIP", 0)}));
                     // The file is placed without the dot while the record keeps it; the output
                     // and the record after the run still show README. with the dot.
                     kade->placeFile("FILES/README", "readme");
                   },
                   {"*.*", "/DU", "1"},
                   [](const ProgramFixture& kade) {
                     return kade.runStart() + "\nUnDeleting *.* in Area 1.\n" +
                            processedArea1(kade, operationStatus("README.", "UnDeleted      "), 0,
                                           1, 11);
                   },
                   [](Build) { return 11; },
                   [](Build) {
                     dbwriter::FileEntry readme = comparedEntry("README.", 0);
                     // The 6 bytes of "readme" show that the file was found; a miss would leave
                     // the record marked missing.
                     readme.fileSize = 6;
                     readme.fileDate = kFileFatDate;
                     readme.fileTime = kFileFatTime;
                     return comparedRecords({readme, comparedEntry("KEEP.ZIP", 0)});
                   },
                   ""});
  // Device names, each beside a file of that name: not found, not renamed
  // to, not erased.
  cases.push_back(
      {"DeviceNamesAreNotFound",
       [](ProgramFixture* kade) {
         // NUL.ZIP shows that an extension does not turn a device name into a file name.
         kade->writeRecords({{1, 0}},
                            comparedRecords({comparedEntry("CON", dbwriter::kRecDeleted),
                                             comparedEntry("NUL.ZIP", dbwriter::kRecDeleted)}));
         kade->placeFile("FILES/CON", "con");
         kade->placeFile("FILES/NUL.ZIP", "nul");
       },
       {"*.*", "/DU", "1"},
       [](const ProgramFixture& kade) {
         std::string word = "UnDeleted      ";
         return kade.runStart() + "\nUnDeleting *.* in Area 1.\n" +
                processedArea1(kade,
                               operationStatus("CON", word) + operationStatus("NUL.ZIP", word), 0,
                               2, 11);
       },
       [](Build) { return 11; },
       [](Build) {
         // Both undeletes are accepted, yet the records end up missing, although files with these
         // names were placed.
         return comparedRecords({comparedEntry("CON", dbwriter::kRecMissing),
                                 comparedEntry("NUL.ZIP", dbwriter::kRecMissing)});
       },
       ""});
  // The new name is the device here: the rename is cancelled, the record keeps OLD.ZIP, and the
  // file must still be there under its old name.
  cases.push_back(
      {"NeverRenamedToADeviceName",
       [](ProgramFixture* kade) {
         kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("OLD.ZIP", 0),
                                                       comparedEntry("KEEP.ZIP", 0)}));
         kade->placeFile("FILES/OLD.ZIP", "old");
         kade->placeFile("FILES/PRN.TXT", "prn");
       },
       {"OLD.ZIP", "PRN.TXT", "1"},
       [](const ProgramFixture& kade) {
         return kade.runStart() + "\nChanging OLD.ZIP to PRN.TXT in Area 1.\n" +
                processedArea1(kade, "", 1, 0, 0);
       },
       [](Build) { return 0; },
       [](Build) {
         return comparedRecords({comparedEntry("OLD.ZIP", 0), comparedEntry("KEEP.ZIP", 0)});
       },
       "FILES/OLD.ZIP"});
  // The record is already marked missing, and the file placed under its name must not count as its
  // return, so the clean goes through.
  cases.push_back({"CleanedThoughADeviceHasItsName",
                   [](ProgramFixture* kade) {
                     kade->writeRecords(
                         {{1, 0}}, comparedRecords({comparedEntry("AUX.ARC", dbwriter::kRecMissing),
                                                    comparedEntry("KEEP.ZIP", 0)}));
                     kade->placeFile("FILES/AUX.ARC", "aux");
                   },
                   {"AUX.ARC", "/C", "1"},
                   [](const ProgramFixture& kade) {
                     return kade.runStart() + "\nCleaning AUX.ARC in Area 1.\n" +
                            processedArea1(kade, operationStatus("AUX.ARC", "Cleaned Out    "), 0,
                                           1, 11);
                   },
                   [](Build) { return 11; },
                   [](Build) {
                     return comparedRecords(
                         {comparedEntry("AUX.ARC", dbwriter::kRecMissing | dbwriter::kRecDeleted),
                          comparedEntry("KEEP.ZIP", 0)});
                   },
                   ""});
  // The record is deleted and the status printed as for any other kill, but the file with the
  // device's name has to stay, which keptFile checks.
  cases.push_back({"NeverErasedUnderADeviceName",
                   [](ProgramFixture* kade) {
                     kade->writeRecords({{1, 0}}, comparedRecords({comparedEntry("LPT1.TXT", 0),
                                                                   comparedEntry("KEEP.ZIP", 0)}));
                     kade->placeFile("FILES/LPT1.TXT", "lpt1");
                   },
                   {"LPT1.TXT", "/D!", "1"},
                   [](const ProgramFixture& kade) {
                     return kade.runStart() + "\nDeleting LPT1.TXT in Area 1.\n" +
                            processedArea1(kade, deleteStatus("LPT1.TXT"), 0, 1, 11);
                   },
                   [](Build) { return 11; },
                   [](Build) {
                     return comparedRecords({comparedEntry("LPT1.TXT", dbwriter::kRecDeleted),
                                             comparedEntry("KEEP.ZIP", 0)});
                   },
                   "FILES/LPT1.TXT"});
  return cases;
}

}  // namespace kadetest
