// Database file access: an open that tests for the file first and retries
// while another program holds it, transfers at explicit offsets, the length
// of an open file, and close.
#ifndef KADE_PLATFORM_FILE_ACCESS_H_
#define KADE_PLATFORM_FILE_ACCESS_H_

#include <stdint.h>

// "Transfer at the current position" for readAt and writeAt.
const uint32_t kCurrentPosition = 0xFFFFFFFFu;
// The failed-transfer result of readAt and writeAt.
const uint16_t kTransferFailed = 0xFFFF;
// The largest byte count of one transfer, and so of the read buffer of a
// database file (/B32).
const uint16_t kLargestTransferSize = 65200;

// Opens an existing file with mode (kOpenReadDenyNone or
// kOpenReadWriteDenyWrite). A missing file gets no attempt; otherwise up to
// retries attempts (at least one), each failure showing the "*OPEN!*" marker
// for a one-second pause. When no attempt succeeds, prints the "Could NOT
// Open" line and gives -1; the caller decides whether the run goes on.
// Otherwise gives the handle.
int16_t openWithRetry(const char* path, uint8_t mode, int16_t retries);

// Reads up to count bytes at offset (kCurrentPosition: where the file is).
// Gives the number read, or kTransferFailed, also when the file cannot be
// positioned at offset (then nothing is read). A handle of 0 or below reads
// nothing and gives 0.
uint16_t readAt(int16_t handle, void* buffer, uint16_t count, uint32_t offset);

// Writes count bytes at offset (kCurrentPosition: where the file is). Gives
// the number written, or kTransferFailed, also when the file cannot be
// positioned at offset (then nothing is written). A handle of 0 or below
// writes nothing and gives 0.
uint16_t writeAt(int16_t handle, const void* buffer, uint16_t count, uint32_t offset);

// Puts the open file's length in bytes into *length. False when it cannot be
// taken (a failure of the system, or a file of 4 GiB or more); *length is
// then untouched. Every offset below the length can be read.
bool fileLength(int16_t handle, uint32_t* length);

// Tells the operator, outside the console text, that the length of the file
// at path could not be taken. The caller ends the run as for a failed read.
void noteLengthFailure(const char* path);

// Writes out what the system holds of the file's writes; false when that
// fails, and the writes are then not known to be on the disk.
bool commitFile(int16_t handle);

// Closes the file: 0, or -1.
int16_t closeFile(int16_t handle);

#endif  // KADE_PLATFORM_FILE_ACCESS_H_
