// Host-side path handling shared by the host services and the OS/2 and DOS
// emulation layers. Hosted code: it uses the standard library and POSIX.
#ifndef KADE_PLATFORM_LINUX_LINUX_PATHS_H_
#define KADE_PLATFORM_LINUX_LINUX_PATHS_H_

#include <string>

#include "platform/directory_listings.h"
#include "platform/linux/linux_files.h"

// Turns a path as the program spells it into a host path, reading it as DOS,
// OS/2 and Windows read their paths:
// - A drive prefix X: (either case) stands for the directory named by the
//   environment variable KADE_DRIVE_X (X upper case). Each drive has a
//   current directory: the working directory on the current drive (the one
//   whose directory holds the working directory, the deepest one when
//   several do; see dosFormCurrentDirectory), the root on every other
//   drive. X:REST with no separator after the colon is REST below drive X's
//   current directory, and X: alone names it.
// - "\" and "/" both separate; "." is the directory itself and ".." its
//   parent, resolved from the name alone before the path reaches the disk
//   (X:\NOPE\..\DB is X:\DB whether NOPE exists or not; the root's parent
//   is the root); the dots that end a name end nothing (DB. is DB, README.
//   is README).
// - A path without a drive is a host path: below the host root when it
//   begins with a separator, else relative to the working directory. Under
//   setRootedPathsOnTheCurrentDrive(true) (the OS/2 and DOS emulations), one
//   that begins with a separator lies on the current drive (see
//   dosFormCurrentDirectory) instead, as on DOS and OS/2; it stays a
//   host path while no mapped drive holds the working directory.
// - The last component of a path that names a device (CON, PRN, AUX, NUL,
//   COM1-COM9, LPT1-LPT9, CLOCK$, with any extension) is never found.
// - Each component that does not exist with its exact spelling is matched
//   against the entries of its directory ignoring ASCII case: the exact
//   spelling first, then the first case-insensitive match in byte order. A
//   component that matches nothing is kept as spelled (so are the ones after
//   it), and a trailing separator is kept.
// The first time a name is not found in its exact spelling in a directory,
// that directory is read once and its listing is kept for the run; from then
// on the directory's names come from the listing, so a file that another
// program creates there later is not seen. Two kinds of names are always
// looked up afresh and never taken from a listing: the task-active marker
// (ACTIVEnn.DAT) and the database files (BBS.PRM, FILESBBS.ADX, SYSFILE.DAT,
// FILESBBS.DAT). The listings are kept by the rules of
// platform/directory_listings.h, within its bounds (kMaxHostListings
// listings, kMaxHostListedNames names).
// Gives false when the path names a drive without a mapping; the first such
// refusal of the process says on stderr which variable to set.
bool resolveHostPath(const char* path, std::string* hostPath);

const size_t kMaxHostListings = kMaxListings;
const size_t kMaxHostListedNames = kMaxListedNames;

enum HostLookup { kHostPathUnmapped, kHostPathMissing, kHostPathFound };

// Resolves path as resolveHostPath does and tells whether an entry exists
// there. A path that exists in its exact spelling in a directory without a
// listing costs one stat(2); in a listed directory a name that is not there
// costs no call. With needFacts every field of *entry is filled from one
// stat(2) of the found entry; without, only whether the entry exists is
// asked, a name answered from a listing costs no call, and *entry is not
// filled.
HostLookup lookupHostPath(const char* path, bool needFacts, std::string* hostPath,
                          HostEntry* entry);

// The program has erased the file at hostPath (a path lookupHostPath gave):
// its name leaves its directory's listing.
void forgetHostName(const std::string& hostPath);

// Drops every kept listing and resolved directory, as if the run began anew.
void dropHostListings();

// How many directory listings have been read (for tests of the listing).
size_t hostListingsRead();

// The working directory in DOS form, upper-cased a to z (C:\RUN), when a
// mapped drive (KADE_DRIVE_A .. KADE_DRIVE_Z) contains it: that drive is the
// current drive, the deepest mapped directory when several contain it; the
// drive's own directory gives C:\. False when no mapped drive contains the
// working directory.
bool dosFormCurrentDirectory(std::string* dosPath);

// With true, a path without a drive that begins with a separator lies on the
// current drive from now on, as DOS and OS/2 read it (the emulations of those
// systems set it); with false (as at start) it is a host path.
void setRootedPathsOnTheCurrentDrive(bool onCurrentDrive);

#endif  // KADE_PLATFORM_LINUX_LINUX_PATHS_H_
