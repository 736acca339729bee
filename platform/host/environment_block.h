// Environment blocks as DOS and OS/2 keep them: NAME=value texts one after
// another, each with its terminator, and an empty text at the end. Hosted
// code shared by the OS/2 and DOS emulation layers.
#ifndef KADE_PLATFORM_HOST_ENVIRONMENT_BLOCK_H_
#define KADE_PLATFORM_HOST_ENVIRONMENT_BLOCK_H_

// The value of the first entry of block whose name equals name exactly, or
// null when there is none or block is null.
const char* environmentBlockValue(const char* block, const char* name);

#endif  // KADE_PLATFORM_HOST_ENVIRONMENT_BLOCK_H_
