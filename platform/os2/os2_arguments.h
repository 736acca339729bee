// The split of an OS/2 command line's argument string into words, as an OS/2
// C run time hands them to main: blanks and tabs separate words; a double
// quote begins or ends a quoted part, in which blanks and tabs are kept, and
// is removed; \" is a literal double quote; "" alone is an empty word.
// Freestanding.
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
