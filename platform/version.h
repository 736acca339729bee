// The one version of kade: the banner, the companion programs, the manual
// pages, the release archives, KADE.EXE's module description and kade.exe's
// version resource all take it from here (CMake reads KADE_VERSION out of
// this file once, in the top CMakeLists.txt).
#ifndef KADE_PLATFORM_VERSION_H_
#define KADE_PLATFORM_VERSION_H_

#define KADE_VERSION "1.05"

#ifndef RC_INVOKED  // kade.exe's version resource takes KADE_VERSION alone
// The program's version, as the banner shows it.
const char kProgramVersion[] = KADE_VERSION;
#endif

#endif  // KADE_PLATFORM_VERSION_H_
