// The run's shared state: the settings and counters that the files database
// and the run control both use, the exit codes, and the one exit of the run.
// It lies below both: filesdb/ and run/ include it, it includes neither.
// All of the state is module-level, zero (or as stated) at program start, and
// lives for the whole run.
#ifndef KADE_STATE_RUN_STATE_H_
#define KADE_STATE_RUN_STATE_H_

#include <stdint.h>

// ModeFlags: the operation, all areas, quiet, and the wildcard bits.
const uint16_t RENAME = 0x0004;
const uint16_t ALL_AREAS = 0x0008;
const uint16_t DELETE = 0x0010;
const uint16_t UNDELETE = 0x0020;
const uint16_t QUIET = 0x0040;
const uint16_t WILD_ANY = 0x0080;
const uint16_t WILD_OLD_BASE = 0x0100;
const uint16_t WILD_OLD_EXT = 0x0200;
const uint16_t WILD_NEW_BASE = 0x0400;
const uint16_t WILD_NEW_EXT = 0x0800;

// ActionFlags: clean variants, kill, download privilege reset.
const uint16_t CLEAN = 0x0001;
const uint16_t CLEAN_QUICK = 0x0002;
const uint16_t CLEAN_ALL = 0x0004;
const uint16_t KILL = 0x0008;
const uint16_t PRIV_RESET = 0x0010;

struct RunOptions {
  uint16_t modeFlags;
  uint16_t actionFlags;
};
extern RunOptions runOptions;

// Area numbers from the command line, in command-line order; 0xFFFF in empty
// slots. areaCount is the number stored, and after the area table is built
// the number of area table slots in use.
const uint16_t kAreaListSize = 64;
const uint16_t kNoArea = 0xFFFF;
extern uint16_t areaList[kAreaListSize];
extern uint16_t areaCount;

// Size in bytes of the read buffer for the database files (2048 to
// kLargestTransferSize of platform/file_access.h).
extern uint16_t transferSize;

// The /R settings.
const uint16_t REINDEX_BUFFER = 0x1;
const uint16_t REINDEX_QUICK = 0x2;
const uint16_t REINDEX_AFTER_DELETE = 0x4;
const uint16_t REINDEX_REQUESTED = 0x8;
struct ReindexOptions {
  uint16_t flags;
  int16_t reindexBuffer;
};
extern ReindexOptions reindexOptions;

// The name patterns: base parts of up to 8 characters, extensions of up to 3,
// normalised names of up to 12. All upper case.
struct NamePatterns {
  char oldBase[9];
  char oldExt[4];
  char newBase[9];
  char newExt[4];
  char oldName[13];
  char newName[13];
};
extern NamePatterns namePatterns;

// Where the database and the task-active marker live. The directories are
// prefixes: file names are appended directly, so they end with a separator or
// are empty.
struct DatabasePaths {
  char prmFileName[13];
  char databaseDir[64];
  char taskDir[64];
  uint8_t taskNumber;
  char activeFileName[13];
};
extern DatabasePaths databasePaths;

// The one scratch text in which paths and the run description are built:
// 79 characters and the terminator.
const uint16_t kPathBufferSize = 80;
extern char pathBuffer[kPathBufferSize];

// The run counters, printed by finish in this order.
struct RunTotals {
  uint32_t updatesCancelled;
  uint32_t updatesAccepted;
  uint32_t filesProcessed;
  uint16_t areasProcessed;
  uint16_t totalAreasFound;
};
extern RunTotals runTotals;

// Set when FILESBBS.DAT could not be committed or closed after the scan had
// written to it: the updates counted as accepted are not known to be on the
// disk. finish then ends with the code it is given (the write error), not
// with the code of accepted updates, and starts no reindexer.
extern bool updatesNotKept;

// Puts the state above back to its program-start value. A program runs once
// and never calls it; the in-memory test platform does, between runs in one
// process (through resetRun, run/run_reset.h).
void resetRunState();

// ---- The exit of the run.

// Exit codes (errorlevels).
const int16_t kExitOk = 0;
const int16_t kExitRefused = 1;
const int16_t kExitNoMemory = 2;
const int16_t kExitTaskActive = 3;
const int16_t kExitReadError = 5;
const int16_t kExitWriteError = 6;
// What the normal end of the run passes whenever updates were accepted;
// finish settles it to one of the two below by the operation.
const int16_t kExitUpdatesAccepted = 10;
const int16_t kExitRenamesAccepted = 10;  // RENAME
const int16_t kExitChangesAccepted = 11;  // DELETE, UNDELETE, CLEAN, PRIV_RESET

// Ends the run with code: the reason for the stop, the totals, the release
// of the area table, the final errorlevel and the reindexer. Never returns;
// callable at any point, before the area table exists as well. The run
// control (run/finish.cc) implements it.
[[noreturn]] void finish(int16_t code);

#endif  // KADE_STATE_RUN_STATE_H_
