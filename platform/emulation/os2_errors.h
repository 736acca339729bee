// The OS/2 error number that the OS/2 call layer gives for what this host
// reports: an errno value (the EACCES and EBUSY of the emulated open and
// erase included), or otherwise for anything OS/2 has no number of its own
// for. Hosted code.
#ifndef KADE_PLATFORM_EMULATION_OS2_ERRORS_H_
#define KADE_PLATFORM_EMULATION_OS2_ERRORS_H_

#include <stdint.h>

uint32_t os2ErrorForErrno(int error, uint32_t otherwise);

#endif  // KADE_PLATFORM_EMULATION_OS2_ERRORS_H_
