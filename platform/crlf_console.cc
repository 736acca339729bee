/*
 * Gathers text in the target's buffer with line ends expanded, and flushes after each call on a
 * device.
 */
#include "platform/crlf_console.h"

void crlfConsoleFlush(CrLfConsole* console) {
  if (console->used > 0) console->writeOut(console->buffer, console->used);
  console->used = 0;
}

void crlfConsoleWrite(CrLfConsole* console, const char* bytes, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    // Room for a pair is required for any byte: with size 512, used 511 already flushes.
    if (console->used + 2 > console->size) crlfConsoleFlush(console);
    if (bytes[i] == '\n') console->buffer[console->used++] = '\r';
    console->buffer[console->used++] = bytes[i];
  }
  if (console->kind == 0) console->kind = console->isDevice() ? 1 : 2;
  if (console->kind == 1) crlfConsoleFlush(console);
}
