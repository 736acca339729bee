// The one exit of the run: the reason for the stop, the totals, the release
// of the area table, the final errorlevel and the reindexer.
#ifndef KADE_RUN_FINISH_H_
#define KADE_RUN_FINISH_H_

#include <stdint.h>

// Exit codes (errorlevels).
const int16_t kExitOk = 0;
const int16_t kExitRefused = 1;
const int16_t kExitNoMemory = 2;
const int16_t kExitTaskActive = 3;
const int16_t kExitReadError = 5;
const int16_t kExitWriteError = 6;
const int16_t kExitRenamed = 10;
const int16_t kExitChanged = 11;

// Ends the run with code; never returns. Callable at any point, before the
// area table exists as well.
[[noreturn]] void finish(int16_t code);

#endif  // KADE_RUN_FINISH_H_
