// OldName and NewName as the scan and the matcher use them, and the checks
// between the command line and the first change to the database.
#ifndef KADE_RUN_NAME_PATTERNS_H_
#define KADE_RUN_NAME_PATTERNS_H_

#include <stdint.h>

// Checks and splits OldName (argument 1) and, with RENAME, NewName
// (argument 2) into namePatterns' base and extension parts; an empty name,
// one over 12 characters, or one holding ":" or a directory separator shows
// the usage.
void readNames(char** argv);

// Cuts each part behind its last "*", sets the wildcard bits, refuses a
// dangerous combination with finish(1), and builds oldName and newName.
void prepareNamePatterns();

// Prints the line that says what the run will do and in which areas.
void printRunDescription();

// Reports each listed area number that the area table does not hold, and
// lowers areaCount once for each. Not used with ALL_AREAS.
void reportMissingAreas();

// Refuses, with finish(1), an oldName equal to newName (case ignored).
void checkSameNames();

#endif  // KADE_RUN_NAME_PATTERNS_H_
