// Host-side file facts and locks shared by the host services and the OS/2
// and DOS emulation layers. Hosted code.
#ifndef KADE_PLATFORM_LINUX_LINUX_FILES_H_
#define KADE_PLATFORM_LINUX_LINUX_FILES_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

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

// One line of the process's mount table (/proc/self/mountinfo): where a
// file system is mounted (its octal escapes read), its type and its
// superblock options.
struct MountEntry {
  std::string mountPoint;
  std::string type;
  std::string superOptions;
};

// The process's mount table in its own order (of several mounts on one
// point, the last is the one on top); empty when it cannot be read.
std::vector<MountEntry> readMountTable();

// Writes all count bytes to fd, through EINTR; false when a write fails
// first (what came before it stays written).
bool writeWhole(int fd, const void* bytes, size_t count);

// Writes line to standard error whole; a failed write ends it quietly
// (nothing is left to tell it to).
void writeStandardError(const std::string& line);

// ---- Opens that deny others write.
//
// DOS and OS/2 refuse an open that denies others write while another program
// holds the file open with write access, and refuse others' writing opens
// while it is held. This host has no share modes, so such an open (the files
// database's, on every build that runs here) looks for the other writers
// itself, whether or not they take any lock:
//
// - Before the open, a read lease (F_SETLEASE, F_RDLCK) on a read-only
//   descriptor: the kernel refuses it while any open file description of the
//   file has write access, in any process, namespace or user, and grants it
//   while others only read. It needs the file's owner or CAP_LEASE, leases
//   enabled (fs.leases-enable) and a local file system. While it is held,
//   another process's writing open breaks it (SIGIO), so it is taken with
//   SIGIO handled and released at once, before the open.
// - After the open, on the run's own descriptor, when no lease could be
//   taken (or this process's own writing descriptors made it say nothing):
//   the scan of /proc/PID/fd (the access mode from /proc/PID/fdinfo), which
//   sees the processes whose entries the user may read. A granted lease has
//   seen every writer present at the start; the scan, which costs a few
//   milliseconds on a busy machine, is then left out.
//
// Holders are matched by device and inode, never by path; the process's own
// descriptors do not count. When the lease could not be taken and the scan
// cannot see every process (other users' processes, /proc mounted with
// hidepid, processes outside this PID namespace), or the file lies on a
// network file system, the open goes ahead and one line on standard error
// (once per process) says which holders could not be seen and why.
//
// Such opens also keep each other out, and keep out this host's writing
// opens of the DOS and OS/2 builds, by a lock of their own: an
// open-file-description lock on one byte far beyond any file and beyond the
// 4 GiB that the DOS emulators' own locks stay below, so that an emulator
// that judges its transfers by the locks on the transferred range (dosemu2)
// or uses the byte at 4 GiB (DOSBox-X) never sees it: a reader on the other
// side is neither failed nor stalled. A writing holder takes it as a write
// lock, a reading one as a read lock; no flock(2) lock is taken.
enum class HostSharing : uint8_t {
  kDenyNone,       // others may read and write: no check (a writing open still
                   // fails while another holds the file denying writes)
  kDenyWrite,      // the checks, then the lock, kept while the file is open
  kTestDenyWrite,  // the checks alone: what a deny-write open would meet
};

// Opens the existing file at hostPath with the open(2) access flags (with
// O_NOCTTY) and moves the descriptor above the standard handles. With
// kDenyWrite and kTestDenyWrite the open is refused with EBUSY while another
// process holds the file open with write access or another deny-write open
// holds it; a writing open of any sharing is refused with EBUSY while
// another deny-write open holds the file. Gives the descriptor, or -1 with
// *error set.
int openSharedFile(const std::string& hostPath, int accessFlags, HostSharing sharing, int* error);

// True when another open file description holds any lock on the file at
// hostPath (an fcntl lock of any range, a deny-write open's among them, or a
// flock lock): the erase of the DOS and OS/2 builds and of the host build
// refuses such a file.
bool lockedByOther(const std::string& hostPath);

#endif  // KADE_PLATFORM_LINUX_LINUX_FILES_H_
