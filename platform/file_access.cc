/*
 * Wraps the sys* file services for callers that work by handle and offset. A transfer first seeks,
 * unless told to stay at the current position, and then reads or writes, so each one moves the
 * file pointer that the next kCurrentPosition transfer starts from. Failures come back as results;
 * only the open and the length note print anything.
 */
#include "platform/file_access.h"

#include "platform/console_format.h"
#include "platform/services.h"

int16_t openWithRetry(const char* path, uint8_t mode, int16_t retries) {
  int16_t handle = -1;
  int16_t attempts = 0;
  if (fileExists(path)) attempts = retries > 0 ? retries : 1;
  while (attempts > 0 && handle == -1) {
    handle = sysOpen(path, mode);
    if (handle == -1) {
      // Seven backspaces return the cursor to the marker's start, so the seven blanks after the
      // pause overwrite it.
      writeConsole("*OPEN!*\b\b\b\b\b\b\b");
      sleepSeconds(1);
      writeConsole("       \b\b\b\b\b\b\b");
      --attempts;
    }
  }
  if (handle == -1) writeConsole("\nCould NOT Open %s ", path);
  return handle;
}

uint16_t readAt(int16_t handle, void* buffer, uint16_t count, uint32_t offset) {
  // Covers the -1 of a failed openWithRetry.
  if (handle <= 0) return 0;
  // A transfer whose positioning failed would land wherever the file pointer
  // stands; it is not attempted.
  if (offset != kCurrentPosition && !sysSeek(handle, offset)) return kTransferFailed;
  return sysRead(handle, buffer, count);
}

uint16_t writeAt(int16_t handle, const void* buffer, uint16_t count, uint32_t offset) {
  if (handle <= 0) return 0;
  if (offset != kCurrentPosition && !sysSeek(handle, offset)) return kTransferFailed;
  return sysWrite(handle, buffer, count);
}

bool fileLength(int16_t handle, uint32_t* length) {
  return sysFileLength(handle, length);
}

void noteLengthFailure(const char* path) {
  char note[160];
  formatText(note, sizeof note,
             "kade: the length of %s cannot be taken (4 GiB or more, or a system failure)\n", path);
  writeDiagnostic(note);
}

bool commitFile(int16_t handle) {
  return sysCommit(handle);
}

int16_t closeFile(int16_t handle) {
  return sysClose(handle);
}
