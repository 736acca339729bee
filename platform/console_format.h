// The program's own printf-style formatter. It knows exactly the conversions
// of the console texts: %s %u %lu %d, a "-" flag, a width and a precision
// (%5u, %2.2u, %12.12s, %-12.12s), and %%. %u takes a 16-bit unsigned value,
// %lu a 32-bit unsigned one (pass uint32_t), %d a 16-bit signed one. Anything
// else in a format is copied as it stands. The bytes are the same on every
// target; the target only turns "\n" into its line end on the console.
#ifndef KADE_PLATFORM_CONSOLE_FORMAT_H_
#define KADE_PLATFORM_CONSOLE_FORMAT_H_

#include <stdarg.h>
#include <stdint.h>

// Receives formatted bytes in pieces.
typedef void (*FormatSink)(void* context, const char* bytes, uint16_t length);

// Formats into sink.
void formatToSink(FormatSink sink, void* context, const char* format, va_list args);

// Formats to standard output through consoleWrite.
void writeConsole(const char* format, ...);

// Formats into dest, which has room for capacity bytes (at least 1): at most
// capacity - 1 characters and a terminator are written, the rest of the text
// is cut. Gives the number of characters written.
uint16_t formatText(char* dest, uint16_t capacity, const char* format, ...);

#endif  // KADE_PLATFORM_CONSOLE_FORMAT_H_
