// The program's entry and its one straight run.
#ifndef KADE_RUN_KADE_MAIN_H_
#define KADE_RUN_KADE_MAIN_H_

#include <stdint.h>

// Runs the program over the argument strings (argument 0 is not used). Never
// returns: every path ends in the usage screen or in finish.
[[noreturn]] void kadeMain(int16_t argc, char** argv);

#endif  // KADE_RUN_KADE_MAIN_H_
