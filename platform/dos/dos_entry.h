// The DOS program's entry after the start-up code. Freestanding.
#ifndef KADE_PLATFORM_DOS_DOS_ENTRY_H_
#define KADE_PLATFORM_DOS_DOS_ENTRY_H_

// Splits the command tail of the PSP into words and runs the program over
// them (argument 0 "KAD", then the words). Never returns.
[[noreturn]] void dosProgramEntry();

#endif  // KADE_PLATFORM_DOS_DOS_ENTRY_H_
