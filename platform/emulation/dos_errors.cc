#include "platform/emulation/dos_errors.h"

#include <errno.h>

#include "platform/dos/int21.h"

// A file in use by another process (ETXTBSY: a program that runs; EBUSY: a
// file another holds) is a sharing violation on both systems.
uint16_t dosErrorForErrno(int error, uint16_t otherwise) {
  switch (error) {
    case ENOENT:
      return kDosErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kDosErrorAccessDenied;
    case EBADF:
      return kDosErrorInvalidHandle;
    case EMFILE:
    case ENFILE:
      return kDosErrorTooManyOpenFiles;
    case EBUSY:
    case ETXTBSY:
      return kDosErrorSharingViolation;
    case ENOMEM:
      return kDosErrorNotEnoughMemory;
    default:
      return otherwise;
  }
}
