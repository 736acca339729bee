// The wildcard matcher of the record selection: tests a stored file name
// against OldName's base and extension patterns and, in a rename run, builds
// the new name from NewName's patterns position by position.
#ifndef KADE_FILESDB_NAME_MATCHER_H_
#define KADE_FILESDB_NAME_MATCHER_H_

#include <stdint.h>

// workingName holds the stored name (at most 12 characters and a NUL). Gives
// 1 when it matches oldBase and oldExt of namePatterns; in a rename run 1
// also means that workingName now holds the new name, and a new name equal to
// the stored one gives 0. With 0, workingName is unchanged. A name that is
// empty, begins with a blank, a control character, a byte of 80h and above
// or a ".", or whose new name would exceed 12 characters, gives 0.
uint16_t matchAndRename(char* workingName);

#endif  // KADE_FILESDB_NAME_MATCHER_H_
