
/*
 * Ends a run in a fixed order: the stop reason, the totals, the release of the area table, then
 * the choice of the exit code. When updates were accepted and kept, and the mode or action flags
 * name a change, a code for that change replaces the one passed in and reindexAfterUpdates is
 * called. That call may not come back, so the errorlevel line and exitProcess are reached only
 * when it does.
 */
#include "filesdb/area_settings.h"
#include "filesdb/area_table.h"
#include "platform/console_format.h"
#include "platform/services.h"
#include "run/reindexer.h"
#include "state/run_state.h"

namespace {

void printStopReason(int16_t code) {
  switch (code) {
    case kExitNoMemory:
      writeConsole("\nError Allocating Memory for Area List\n");
      break;
    case kExitTaskActive:
      writeConsole("\nTask Currently Active!  Aborting.");
      break;
    case kExitReadError:
      writeConsole("\nError Reading File.\n");
      break;
    case kExitWriteError:
      writeConsole("\nError Writing to File.\n");
      break;
    default:
      break;
  }
}

void releaseAreaTable() {
  if (areaTable == nullptr) return;
  // The paths are reached through the table, so they are released before its block.
  releaseDownloadPaths(areaTable, areaCount);
  releaseBlock(areaTable);
  areaTable = nullptr;
}

}  // namespace

void finish(int16_t code) {
  printStopReason(code);
  writeConsole("\nDone.\n\n");
  writeConsole(
      "Updates Cancelled: %lu\nUpdates Accepted : %lu\nFiles Processed  : %lu\n"
      "Areas Processed  : %u\nTotal Areas Found: %u\n",
      runTotals.updatesCancelled, runTotals.updatesAccepted, runTotals.filesProcessed,
      runTotals.areasProcessed, runTotals.totalAreasFound);
  releaseAreaTable();
  int16_t finalCode = code;
  if (runTotals.updatesAccepted != 0 && !updatesNotKept) {
    uint16_t mode = runOptions.modeFlags;
    uint16_t action = runOptions.actionFlags;
    bool changed = false;
    // RENAME is tested first: together with CLEAN it still ends with the rename code.
    if (mode & RENAME) {
      finalCode = kExitRenamesAccepted;
      changed = true;
    } else if ((mode & (DELETE | UNDELETE)) || (action & (CLEAN | PRIV_RESET))) {
      finalCode = kExitChangesAccepted;
      changed = true;
    }
    if (changed) reindexAfterUpdates();
  }
  // Codes 0 and 1 end without this line.
  if (finalCode > 1) writeConsole("\nErrorlevel: %u\n", static_cast<uint16_t>(finalCode));
  exitProcess(static_cast<uint8_t>(finalCode));
}
