// The program's entry and its one straight run.
#ifndef KADE_RUN_KADE_MAIN_H_
#define KADE_RUN_KADE_MAIN_H_

#include <stdint.h>

// The most words a command line may have, argument 0 counted: the count
// must fit its signed 16 bits.
const int32_t kMostArguments = 32767;

// Runs the program over the argument strings (argument 0 is not used). Never
// returns: every path ends in the usage screen or in finish. A command line
// of fewer than 4 or more than kMostArguments words shows the usage.
[[noreturn]] void kadeMain(int32_t argc, char** argv);

#endif  // KADE_RUN_KADE_MAIN_H_
