// The reset of the logic's module-level state. A program runs the logic once
// and never needs it; the in-memory test platform runs the program many times
// in one process and calls it before each run.
#ifndef KADE_RUN_RUN_RESET_H_
#define KADE_RUN_RUN_RESET_H_

// Puts every module-level state of run/ and filesdb/ back to its
// program-start value. Blocks the previous run held are not released here:
// they belong to the platform that gave them.
void resetRun();

#endif  // KADE_RUN_RUN_RESET_H_
