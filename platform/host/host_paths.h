// Host-side path handling shared by the host services and the OS/2 and DOS
// emulation layers. Hosted code: it uses the standard library and POSIX.
#ifndef KADE_PLATFORM_HOST_HOST_PATHS_H_
#define KADE_PLATFORM_HOST_HOST_PATHS_H_

#include <string>

// Turns a path as the program spells it into a host path.
// - A drive prefix X: (either case) stands for the directory named by the
//   environment variable KADE_DRIVE_X (X upper case); X:REST with no
//   separator after the colon is REST below that directory.
// - "\" becomes "/"; a path beginning with "\" or "/" and no drive lies below
//   the host root; any other path is relative to the working directory.
// - Each component that does not exist with its exact spelling is matched
//   against the entries of its directory ignoring ASCII case: the exact
//   spelling first, then the first case-insensitive match in byte order. A
//   component that matches nothing is kept as spelled (so are the ones after
//   it), and a trailing separator is kept.
// Gives false when the path names a drive without a mapping; the first such
// refusal of the process says on stderr which variable to set.
bool resolveHostPath(const char* path, std::string* hostPath);

// The working directory in DOS form, upper-cased a to z (C:\RUN), when a
// mapped drive (KADE_DRIVE_A .. KADE_DRIVE_Z) contains it; the longest mapped
// directory wins; the drive's own directory gives C:\. False when no mapped
// drive contains the working directory.
bool dosFormCurrentDirectory(std::string* dosPath);

#endif  // KADE_PLATFORM_HOST_HOST_PATHS_H_
