/*
 * Chooses between advising a TIRVA run and starting it, from the run's operation and
 * reindexOptions. A start turns the options into argument strings, shows the command on the
 * console and hands it to runProgram.
 */
#include "run/reindexer.h"

#include "filesdb/area_table.h"
#include "platform/console_format.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

const uint16_t kSlotCount = 4;
const uint16_t kSlotSize = 8;  // 7 characters and the terminator

void adviseConvenience() {
  writeConsole("\n******  Run TIRVA at your convenience.  ******\n");
}

void startReindexer() {
  char slots[kSlotCount][kSlotSize];
  // Unused slots stay empty strings, because all four are printed and passed on. Quick mode with a
  // buffer of 32 gives " /Q", " /B", "32" and an empty one.
  for (uint16_t i = 0; i < kSlotCount; ++i) slots[i][0] = '\0';
  uint16_t n = 0;
  if (reindexOptions.flags & REINDEX_QUICK) copyString(slots[n++], " /Q");
  // The test for a value above 0 keeps a negative one from turning into a large number in the
  // unsigned cast.
  if ((reindexOptions.flags & REINDEX_BUFFER) && reindexOptions.reindexBuffer > 0) {
    copyString(slots[n++], " /B");
    formatText(slots[n++], kSlotSize, "%u", static_cast<uint16_t>(reindexOptions.reindexBuffer));
  }
  writeConsole("\nExecuting %s %s %s %s %s\n\n", kReindexerProgramName, slots[0], slots[1],
               slots[2], slots[3]);
  consoleFlush();
  ProgramStart request = {
      kReindexerProgramName, kReindexerProgramName, {slots[0], slots[1], slots[2], slots[3]}};
  runProgram(&request);
}

}  // namespace

void reindexAfterUpdates() {
  // A rename looks at REINDEX_REQUESTED; the other operations start TIRVA only with
  // REINDEX_AFTER_DELETE. The stronger advice is kept for a rename with indexVersion 1.
  if (runOptions.modeFlags & RENAME) {
    if (reindexOptions.flags & REINDEX_REQUESTED) {
      startReindexer();
    } else if (indexVersion == 1) {
      writeConsole("\n***  You should now run TIRVA to update the files index!  ***\n");
    } else {
      adviseConvenience();
    }
  } else if (reindexOptions.flags & REINDEX_AFTER_DELETE) {
    startReindexer();
  } else {
    adviseConvenience();
  }
}
