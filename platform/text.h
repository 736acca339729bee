// Small text and byte helpers for names and paths. Texts are NUL-terminated;
// lengths are 16-bit.
#ifndef KADE_PLATFORM_TEXT_H_
#define KADE_PLATFORM_TEXT_H_

#include <stdint.h>

// Changes every letter a to z of text into A to Z, in place; every other
// byte, 80h and above included, stays.
void toUpperAscii(char* text);

// c as A to Z when it is a to z; every other byte as it is.
inline char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the first length bytes of a and b are the same, the letters a
// to z compared without regard to case.
bool equalFoldedBytes(const char* a, const char* b, uint32_t length);

// FNV-1a over the length bytes of text, each as upperAscii gives it: equal
// for texts that equalFoldedBytes finds equal.
uint32_t foldedHash(const char* text, uint32_t length);

// True for the names (length bytes, any letter case) that the lookups of a
// run always ask the system afresh, never a kept listing: the task-active
// marker ACTIVEnn.DAT and the database files BBS.PRM, FILESBBS.ADX,
// SYSFILE.DAT and FILESBBS.DAT.
bool isAlwaysFreshName(const char* name, uint32_t length);

// Copies source with its terminator; dest must have room for it.
void copyString(char* dest, const char* source);

// Copies at most limit characters of source, stopping earlier at its end, and
// always writes a terminator behind them: dest needs limit + 1 bytes.
void copyBounded(char* dest, const char* source, uint16_t limit);

// Number of characters before the terminator.
uint16_t textLength(const char* text);

// True when a and b hold the same text, the letters a to z compared without
// regard to case (every other byte exactly).
bool equalIgnoringCase(const char* a, const char* b);

// True when a and b hold the same text, byte for byte.
bool equalText(const char* a, const char* b);

// Appends source to dest, which holds capacity bytes in all; what does not
// fit is cut, and dest stays terminated.
void appendBounded(char* dest, const char* source, uint16_t capacity);

// Copies count bytes; the ranges must not overlap.
void copyBytes(void* dest, const void* source, uint32_t count);

// Sets count bytes to value.
void fillBytes(void* dest, uint8_t value, uint32_t count);

// True for "\" and for "/": both separate directories in every path the
// program meets (DOS, OS/2 and Windows take either), on every target.
inline bool isDirectorySeparator(char c) {
  return c == '\\' || c == '/';
}

// Index just behind the last directory separator of path (see
// isDirectorySeparator), where the file name starts; 0 when path holds none.
uint16_t afterLastSeparator(const char* path);

// True when the last component of path, what follows its last separator or
// its drive's ":", names one of the devices that DOS, OS/2 and Windows find
// in every directory: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 or
// CLOCK$, in any letter case, with or without an extension (the name up to
// its first dot, trailing blanks dropped). Such a path is never a file on any
// target: it is not found, not renamed to and never erased.
bool namesDevice(const char* path);

#endif  // KADE_PLATFORM_TEXT_H_
