// Environment blocks as DOS and OS/2 keep them: NAME=value texts, each ended
// by a NUL, one after another, and one more NUL after the last. The DOS and
// OS/2 services keep the process's environment so, and the host emulations
// of both systems hand such blocks to the program. Freestanding, and needing
// nothing of the rest of the platform.
#ifndef KADE_PLATFORM_ENVIRONMENT_BLOCK_H_
#define KADE_PLATFORM_ENVIRONMENT_BLOCK_H_

#include <stdint.h>

// The length of an environment entry's name (NAME=value): the characters
// before its first "=", or the whole entry when it has none.
uint16_t entryNameLength(const char* entry);

// True when the environment entry (NAME=value) is named by the first
// nameLength characters of name, compared exactly, case included.
bool entryHasName(const char* entry, const char* name, uint16_t nameLength);

// The value after NAME= of the first entry of block whose name equals name
// exactly, case included; a null pointer when there is none or block is null.
const char* environmentBlockValue(const char* block, const char* name);

// The size in bytes (the final NUL included) of the block that
// writeEnvironmentBlockWith makes of block (null: an empty one) and entry
// (NAME=value).
uint32_t environmentBlockSizeWith(const char* block, const char* entry);

// Writes to out the entries of block in their order, with entry in place of
// the first of its name (the others of that name dropped), or at the end
// when block has none of its name; out holds environmentBlockSizeWith bytes.
void writeEnvironmentBlockWith(const char* block, const char* entry, char* out);

#endif  // KADE_PLATFORM_ENVIRONMENT_BLOCK_H_
