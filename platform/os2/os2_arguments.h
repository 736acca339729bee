// The split of an OS/2 command line's argument string into words, by the rule
// of the Microsoft C start-up code for DOS and OS/2 programs: blanks and tabs
// separate words outside a quoted part; a double quote begins or ends a
// quoted part and is removed; 2n backslashes before a double quote give n
// backslashes, and the quote begins or ends a quoted part; 2n+1 backslashes
// before a double quote give n backslashes and a literal double quote;
// backslashes anywhere else are literal. So "" alone is an empty word, and ""
// inside a quoted part ends it and begins it again. Freestanding.
#ifndef KADE_PLATFORM_OS2_OS2_ARGUMENTS_H_
#define KADE_PLATFORM_OS2_OS2_ARGUMENTS_H_

#include <stdint.h>

// Splits text (the arguments after the program name, NUL-terminated) into
// its words. With words and storage null, only counts: the result is the
// number of words, and *storageSize the bytes their texts take, each with its
// NUL. Otherwise words[i] receives the i-th word, its text written into
// storage (at least *storageSize bytes, as counted before).
uint32_t splitOs2Arguments(const char* text, char** words, char* storage, uint32_t* storageSize);

#endif  // KADE_PLATFORM_OS2_OS2_ARGUMENTS_H_
