// The DOS error number that the INT 21h dispatcher gives for what this host
// reports: an errno value (the EACCES and EBUSY of the emulated open and
// erase included), or otherwise for anything DOS has no number of its own
// for. Hosted code.
#ifndef KADE_PLATFORM_EMULATION_DOS_ERRORS_H_
#define KADE_PLATFORM_EMULATION_DOS_ERRORS_H_

#include <stdint.h>

uint16_t dosErrorForErrno(int error, uint16_t otherwise);

#endif  // KADE_PLATFORM_EMULATION_DOS_ERRORS_H_
