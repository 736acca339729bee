// The entry ordinals in DOSCALLS of the kernel calls that platform/os2/os2_api.h
// declares: the one place where they are written. KADE.EXE imports every call
// by its ordinal (the binder writes the fixups from this table), and the tests'
// loader binds each ordinal back to the call layer of this host. Freestanding.
#ifndef KADE_PLATFORM_OS2_OS2_ORDINALS_H_
#define KADE_PLATFORM_OS2_OS2_ORDINALS_H_

#include <stdint.h>

// The module that exports the kernel calls.
const char kOs2KernelModule[] = "DOSCALLS";

struct Os2Ordinal {
  const char* name;   // the call's name in os2_api.h (and its symbol)
  uint16_t ordinal;   // its entry in DOSCALLS
  uint8_t arguments;  // the 32-bit words it takes on the stack
};

const Os2Ordinal kOs2Ordinals[] = {
    {"DosQueryPathInfo", 223, 4},
    {"DosQueryHType", 224, 3},
    {"DosSleep", 229, 1},
    {"DosExit", 234, 2},
    {"DosResetBuffer", 254, 1},
    {"DosSetFilePtr", 256, 4},
    {"DosClose", 257, 1},
    {"DosDelete", 259, 1},
    {"DosFindClose", 263, 1},
    {"DosFindFirst", 264, 7},
    {"DosOpen", 273, 8},
    {"DosQueryCurrentDir", 274, 3},
    {"DosQueryCurrentDisk", 275, 2},
    {"DosQueryFileInfo", 279, 4},
    {"DosRead", 281, 4},
    {"DosWrite", 282, 4},
    {"DosExecPgm", 283, 7},
    {"DosAllocMem", 299, 3},
    {"DosFreeMem", 304, 1},
    {"DosGetInfoBlocks", 312, 2},
};

const uint16_t kOs2OrdinalCount = sizeof(kOs2Ordinals) / sizeof(kOs2Ordinals[0]);

#endif  // KADE_PLATFORM_OS2_OS2_ORDINALS_H_
