// The console of the DOS, OS/2 and Windows builds: the program's text with
// each "\n" written as CR LF, gathered in a buffer of the target's and
// written through it at once on a console device, in whole buffers when
// redirected. Freestanding.
#ifndef KADE_PLATFORM_CRLF_CONSOLE_H_
#define KADE_PLATFORM_CRLF_CONSOLE_H_

#include <stdint.h>

struct CrLfConsole {
  char* buffer;
  uint16_t size;  // at least 2: a CR LF pair is never split
  // True when standard output is a console device; asked once.
  bool (*isDevice)();
  // Writes length bytes to standard output; output errors are ignored.
  void (*writeOut)(const char* bytes, uint16_t length);
  uint16_t used;
  uint8_t kind;  // 0: not asked yet, 1: a device, 2: redirected
};

// Takes length bytes of program text.
void crlfConsoleWrite(CrLfConsole* console, const char* bytes, uint16_t length);
// Writes out what the buffer holds.
void crlfConsoleFlush(CrLfConsole* console);

#endif  // KADE_PLATFORM_CRLF_CONSOLE_H_
