// The stand-in TIRVA.EXE for an external OS/2 loader (scripts/os2-loader-check):
// an OS/2 program made by the binder like KADE.EXE, since such a loader starts
// a child program with itself. It writes "[TIRVA " and its argument string
// and "]" to standard output and ends with exit code 7. Freestanding.
#include <stdint.h>

#include "platform/os2/os2_api.h"

namespace {

void write(const char* text, uint32_t length) {
  uint32_t written = 0;
  DosWrite(1, text, length, &written);
}

}  // namespace

extern "C" [[noreturn]] void tirvaEntry(uint32_t, uint32_t, char*, char* commandLine) {
  const char* arguments = commandLine;
  while (*arguments != '\0') ++arguments;
  ++arguments;
  uint32_t length = 0;
  while (arguments[length] != '\0') ++length;
  write("[TIRVA ", 7);
  write(arguments, length);
  write("]", 1);
  DosExit(kExitProcess, 7);
}
