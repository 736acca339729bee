// Host-side path handling shared by the host services and the OS/2 and DOS
// emulation layers. Hosted code: it uses the standard library and POSIX.
#ifndef KADE_PLATFORM_LINUX_LINUX_PATHS_H_
#define KADE_PLATFORM_LINUX_LINUX_PATHS_H_

#include <string>

#include "platform/directory_listings.h"
#include "platform/linux/linux_files.h"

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
// mapped drive (KADE_DRIVE_A .. KADE_DRIVE_Z) contains it; the longest mapped
// directory wins; the drive's own directory gives C:\. False when no mapped
// drive contains the working directory.
bool dosFormCurrentDirectory(std::string* dosPath);

#endif  // KADE_PLATFORM_LINUX_LINUX_PATHS_H_
