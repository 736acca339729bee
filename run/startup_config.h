// The start-up configuration: OPUS and TZ, the parameter file BBS.PRM, the
// database directory, and the task check.
#ifndef KADE_RUN_STARTUP_CONFIG_H_
#define KADE_RUN_STARTUP_CONFIG_H_

#include <stdint.h>

// OPUS gives the parameter file and the first database directory; TZ gets
// its default when missing. Problems are reported, paused on, and the run
// goes on.
void readEnvironment();

// Reads BBS.PRM, prints the parameter-file line, lets a FILESBBS.DAT in the
// current directory take precedence, prints the database directory, and ends
// the run with finish(3) while the task's active marker exists. A
// FILESBBS.DAT in a current directory that cannot be the database path (over
// 63 characters with its separator, or one the system does not deliver) ends
// the run with finish(1) right after the parameter-file line, the reason on
// standard error.
void readParameterFile();

// Clears the parameter-file header kept by readParameterFile (between test
// runs in one process only).
void resetStartupConfig();

// ---- The same rules without a word on the console, without a pause and
// without the task check, for the companion programs.

// How the parameter file was read.
enum PrmOutcome : uint8_t {
  kPrmRead = 0,          // version 18, both directories taken from it
  kPrmNotOpened = 1,     // missing or not openable
  kPrmNoMemory = 2,      // no room for its string area
  kPrmReadError = 3,     // a read failed, or its texts lie outside it
  kPrmWrongVersion = 4,  // not version 18; only the task number was taken
};

struct DatabaseLocation {
  bool opusTaken;             // OPUS was set and fit its fields
  PrmOutcome prm;             // the parameter file databasePaths names
  bool currentDirectoryWins;  // a FILESBBS.DAT in the current directory
  // A FILESBBS.DAT in a current directory that cannot be the database path
  // (which the run refuses); databasePaths is left as the parameter file
  // made it.
  bool currentDirectoryRefused;
};

// Fills databasePaths as the run's start-up does: OPUS names the parameter
// file, the parameter file gives the database and task directories, and a
// FILESBBS.DAT in the current directory takes precedence.
DatabaseLocation locateDatabase();

// The task check itself, over the task number and directory in
// databasePaths (filled by readParameterFile or locateDatabase): true when
// the task's active marker exists. Ends nothing.
bool taskMarkerExists();

#endif  // KADE_RUN_STARTUP_CONFIG_H_
