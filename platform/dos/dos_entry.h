// The DOS program's arguments, taken from the command tail of the PSP.
// Freestanding.
#ifndef KADE_PLATFORM_DOS_DOS_ENTRY_H_
#define KADE_PLATFORM_DOS_DOS_ENTRY_H_

#include <stdint.h>

// Splits the command tail of the PSP into words: argument 0 "KAD", then the
// words, then a null pointer. Sets *count to the number of arguments and
// gives them; they live for the whole process.
char** commandTailArguments(int16_t* count);

#endif  // KADE_PLATFORM_DOS_DOS_ENTRY_H_
