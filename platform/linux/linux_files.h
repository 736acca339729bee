// Host-side file facts and locks shared by the host services and the OS/2
// and DOS emulation layers. Hosted code.
#ifndef KADE_PLATFORM_LINUX_LINUX_FILES_H_
#define KADE_PLATFORM_LINUX_LINUX_FILES_H_

#include <stdint.h>
#include <time.h>

#include <string>

// What the program's targets see of a directory entry, judged on the host.
struct HostEntry {
  bool isDirectory;
  bool isRegular;
  bool hidden;    // the name begins with "."
  bool readOnly;  // no write permission bit at all (never judged by access(2))
  uint32_t size;
  time_t modified;
};

// Looks up a host path with stat(2); false when it does not exist. A path
// ending with "/" that names a directory exists, as the file system answers.
bool statHostEntry(const std::string& hostPath, HostEntry* entry);

// True when the directory that holds the last component of hostPath exists
// (the working directory for a path without "/"). The OS/2 and DOS layers
// tell "file not found" from "path not found" by it.
bool parentDirectoryExists(const std::string& hostPath);

// The packed FAT date and time of t in the local time of TZ value tz (null:
// TZ is not set, PST08 as on every build), clamped to the first and last
// packed times (platform/fat_time.h). A tz of the POSIX form is computed by
// platform/time_zone.h; any other (a zone name such as Europe/Berlin) is
// taken from the system's zone data, with the process's own TZ left as it was.
void packFatDateTime(time_t t, const char* tz, uint16_t* date, uint16_t* time);

// Whether the C library has zone data for tz, a value not of the POSIX form:
// a file of the system's zone data (TZDIR, or /usr/share/zoneinfo) by name,
// or by its path (":/etc/localtime"), with or without a ":" before it. For
// a zone it has no data for (a misspelt name) the C library takes UTC.
bool hasZoneData(const char* tz);

// Takes, without waiting, both an open-file-description write lock on the
// whole file (F_OFD_SETLK, F_WRLCK) and an exclusive flock(2) lock on fd.
// False when either is refused; then neither is kept.
bool lockWholeFile(int fd);

// True when another process holds either kind of lock on the file.
bool lockedByOther(const std::string& hostPath);

#endif  // KADE_PLATFORM_LINUX_LINUX_FILES_H_
