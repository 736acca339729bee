#include "platform/emulation/os2_errors.h"

#include <errno.h>

#include "platform/os2/os2_api.h"

// A file in use by another process (ETXTBSY: a program that runs; EBUSY: a
// file another holds) is a sharing violation on both systems.
uint32_t os2ErrorForErrno(int error, uint32_t otherwise) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
      return kErrorDiskFull;
    default:
      return otherwise;
  }
}
