// kade.exe's answers to file lookups from kept directory listings, by the
// rules of platform/directory_listings.h. Each directory is read once, at the
// first lookup of a name in it, with one enumeration that gives every name
// with its attributes, size and last write; the short (8.3) name of an entry
// finds it too.
//
// Some lookups are left to the system, afresh each time: the task-active
// marker (ACTIVEnn.DAT) and the database files (BBS.PRM, FILESBBS.ADX,
// SYSFILE.DAT, FILESBBS.DAT); "." and ".."; names that Windows would take
// otherwise than a listing can tell (wildcards, a ":", characters outside
// printable ASCII, a trailing dot or blank, device names such as NUL or
// COM1); device and "\\?\" paths; and directories that cannot be read (other
// than missing ones) or whose path is too long to list.
#ifndef KADE_PLATFORM_WIN32_WIN32_LISTING_H_
#define KADE_PLATFORM_WIN32_WIN32_LISTING_H_

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

enum ListedAnswer : uint8_t {
  kListedFound = 0,
  kListedMissing = 1,
  kAskTheSystem = 2,  // not answered: the caller asks the system for path
};

// An entry as its directory's listing holds it.
struct ListedEntry {
  DWORD attributes;
  DWORD sizeHigh;
  DWORD sizeLow;
  FILETIME lastWrite;
};

// Looks path up in the listing of its directory. A path that ends with a
// separator names the directory itself: found, as a directory, when the
// directory could be read. A directory that does not exist holds nothing.
// With kListedFound, *entry holds the entry's facts as the listing read them.
ListedAnswer lookUpListed(const char* path, ListedEntry* entry);

// After kListedFound: the path of the entry found, its directory as the
// lookup spelled it and its name as listed (the path itself for a
// directory).
const char* lastListedPath();

// After kListedFound: the entry found has been erased; it leaves its listing.
void forgetLastListed();

#endif  // KADE_PLATFORM_WIN32_WIN32_LISTING_H_
