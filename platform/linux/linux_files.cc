// Directory-entry facts, packed FAT times and the opens that deny others
// write, judged the same way by the host services and by the OS/2 and DOS
// layers.
#include "platform/linux/linux_files.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fat_time.h"
#include "platform/time_zone.h"

namespace {

// Converts t to local time under the zone name tz with the system's zone
// data, leaving the process's own TZ as it was.
bool localTimeUnder(time_t t, const char* tz, struct tm* local) {
  const char* before = getenv("TZ");
  if (before != nullptr && strcmp(before, tz) == 0) {
    tzset();
    return localtime_r(&t, local) != nullptr;
  }
  bool hadBefore = before != nullptr;
  std::string saved = hadBefore ? before : "";
  setenv("TZ", tz, 1);
  tzset();
  bool converted = localtime_r(&t, local) != nullptr;
  if (hadBefore) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return converted;
}

// ---- Opens that deny others write.

// The byte that deny-write opens lock: far beyond any file, and beyond the
// 4 GiB below which the DOS emulators judge and take their own locks.
const off_t kDenyWriteByte = static_cast<off_t>(1) << 62;

struct flock denyWriteLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kDenyWriteByte;
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

// True when an open file description other than fd's holds the lock byte
// in a way that a lock of type through fd would conflict with. A lock that
// merely covers the byte (another program's whole-file read lock) is not a
// deny-write open's and does not count.
bool denyWriteLockElsewhere(int fd, short type) {
  struct flock probe = denyWriteLock(type);
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
         probe.l_start == kDenyWriteByte && probe.l_len == 1;
}

// Takes the lock of a deny-write open through fd (a write lock for a writing
// descriptor, a read lock for a reading one); false when another deny-write
// open holds the file. Where only another program's broader lock stands on
// the byte, the open goes ahead without the lock.
bool lockDenyingWrites(int fd, bool writing) {
  short type = writing ? F_WRLCK : F_RDLCK;
  struct flock lock = denyWriteLock(type);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 || !denyWriteLockElsewhere(fd, type);
}

bool allDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// True when the descriptor whose /proc entries are fdLink and fdInfo refers
// to the file (device, inode) with write access. The link's own permission
// bits show the descriptor's access (a quick pass over the others); the
// access mode itself is taken from fdinfo.
bool writesTo(const std::string& fdLink, const std::string& fdInfo, dev_t device, ino_t inode) {
  struct stat link;
  if (lstat(fdLink.c_str(), &link) != 0 || (link.st_mode & S_IWUSR) == 0) return false;
  struct stat target;
  if (stat(fdLink.c_str(), &target) != 0 || target.st_dev != device || target.st_ino != inode) {
    return false;
  }
  int info = open(fdInfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char text[512];
  ssize_t length = read(info, text, sizeof text - 1);
  close(info);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* flags = strstr(text, "flags:");
  if (flags == nullptr) return false;
  unsigned long mode = strtoul(flags + 6, nullptr, 8) & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

// True when the process of /proc/<process> holds the file open with write
// access; *unreadable when its descriptors could not be looked at.
bool processWrites(const std::string& process, dev_t device, ino_t inode, bool* unreadable) {
  std::string base = "/proc/" + process;
  DIR* fds = opendir((base + "/fd").c_str());
  if (fds == nullptr) {
    if (errno != ENOENT && errno != ESRCH) *unreadable = true;  // else it has ended
    return false;
  }
  bool writes = false;
  while (struct dirent* entry = readdir(fds)) {
    if (!allDigits(entry->d_name)) continue;
    if (writesTo(base + "/fd/" + entry->d_name, base + "/fdinfo/" + entry->d_name, device, inode)) {
      writes = true;
      break;
    }
  }
  closedir(fds);
  return writes;
}

struct WriterScan {
  bool writer = false;
  bool unreadable = false;  // some process's descriptors could not be looked at
};

// The scan of /proc for other processes that hold the file open with write
// access; the process's own descriptors do not count.
WriterScan scanForWriters(dev_t device, ino_t inode) {
  WriterScan scan;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    scan.unreadable = true;
    return scan;
  }
  std::string self = std::to_string(getpid());
  while (struct dirent* entry = readdir(proc)) {
    if (!allDigits(entry->d_name) || self == entry->d_name) continue;
    if (processWrites(entry->d_name, device, inode, &scan.unreadable)) {
      scan.writer = true;
      break;
    }
  }
  closedir(proc);
  return scan;
}

void ignoreSignal(int /*signal*/) {}

enum class LeaseAnswer { kNoWriter, kWriter, kUnavailable };

// The lease's error when this process's own writing descriptors refused it.
const int kOwnWriters = -1;

// Takes a read lease on the file at hostPath and gives it up at once: the
// kernel refuses it while any open file description of the file has write
// access. *error: why there was no lease (EAGAIN: a writer; kOwnWriters;
// EWOULDBLOCK from the open: another holds a lease that a reader breaks).
LeaseAnswer askLease(const std::string& hostPath, int* error) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return LeaseAnswer::kUnavailable;
  }
  // A writing open elsewhere while the lease stands breaks it, with SIGIO,
  // whose default action would end the process.
  struct sigaction handled = {};
  handled.sa_handler = ignoreSignal;
  sigemptyset(&handled.sa_mask);
  struct sigaction previous;
  sigaction(SIGIO, &handled, &previous);
  LeaseAnswer answer = LeaseAnswer::kNoWriter;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    *error = errno;
    answer = errno == EAGAIN ? LeaseAnswer::kWriter : LeaseAnswer::kUnavailable;
  }
  // The lease refuses this process's own writing descriptors too: then it
  // says nothing of the others, and the scan decides.
  struct stat st;
  bool unused = false;
  if (answer == LeaseAnswer::kWriter &&
      (fstat(fd, &st) != 0 || processWrites("self", st.st_dev, st.st_ino, &unused))) {
    answer = LeaseAnswer::kUnavailable;
    *error = kOwnWriters;
  }
  close(fd);
  sigaction(SIGIO, &previous, nullptr);
  return answer;
}

// The name of the network file system that fd lies on; null for a local one.
const char* networkFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:
      return "NFS";
    case 0x517B:
    case 0xFE534D42:
    case 0xFF534D42:
      return "SMB";
    case 0x01021997:
      return "9P";
    case 0x00C36400:
      return "Ceph";
    case 0x5346414F:
      return "AFS";
    case 0x73757245:
      return "Coda";
    case 0x786F4256:
      return "VirtualBox shared folder";
    default:
      return nullptr;
  }
}

// True when /proc hides other users' processes from this one (hidepid).
bool procHidesProcesses() {
  if (geteuid() == 0) return false;
  bool hides = false;
  for (const MountEntry& mount : readMountTable()) {
    if (mount.mountPoint != "/proc" || mount.type != "proc") continue;
    // The last mount on /proc is the one on top.
    size_t hidepid = mount.superOptions.find("hidepid=");
    std::string value = hidepid == std::string::npos ? "0" : mount.superOptions.substr(hidepid + 8);
    hides = value.compare(0, 1, "0") != 0 && value.compare(0, 3, "off") != 0;
  }
  return hides;
}

// True when processes outside this process's PID namespace may exist: it is
// not the initial one.
bool outsidePidNamespace() {
  char link[64];
  ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  return strcmp(link, "pid:[4026531836]") != 0;  // the initial namespace's inode
}

// Why no lease could be taken, from its error.
std::string leaseMissing(int error) {
  if (error == EACCES || error == EPERM) {
    return "no lease, as the file is another user's and the run lacks CAP_LEASE";
  }
  if (error == EINVAL) {
    char value = '1';
    int fd = open("/proc/sys/fs/leases-enable", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (read(fd, &value, 1) != 1) value = '1';
      close(fd);
    }
    return value == '0' ? "no lease, as leases are disabled (fs.leases-enable)"
                        : "no lease, as the file system gives none";
  }
  if (error == kOwnWriters) {
    return "no lease, as this process holds the file open for writing itself";
  }
  if (error == EWOULDBLOCK) return "no lease, as another program holds a lease on the file";
  return std::string("no lease: ") + strerror(error);
}

// The line that names the holders the checks could not see and why; empty
// when they saw every one.
std::string unseenHolders(const std::string& hostPath, int fd, LeaseAnswer lease, int leaseError,
                          const WriterScan& scan) {
  std::string gaps;
  std::string why;
  if (const char* network = networkFileSystem(fd)) {
    gaps = "programs on other machines";
    why = std::string("the file lies on a network file system, ") + network;
  } else if (lease == LeaseAnswer::kUnavailable) {
    std::vector<std::string> unseen;
    if (scan.unreadable) unseen.emplace_back("other users' processes");
    if (procHidesProcesses()) unseen.emplace_back("processes that /proc hides (hidepid)");
    if (outsidePidNamespace()) unseen.emplace_back("processes outside this PID namespace");
    for (const std::string& part : unseen) gaps += (gaps.empty() ? "" : ", ") + part;
    why = leaseMissing(leaseError);
  }
  if (gaps.empty()) return "";
  return std::string(program_invocation_short_name) + ": " + hostPath +
         ": a program holding it open for writing goes unseen among " + gaps + " (" + why +
         "); the run goes on\n";
}

bool unseenHoldersTold = false;

void tellUnseenHolders(const std::string& line) {
  if (line.empty() || unseenHoldersTold) return;
  unseenHoldersTold = true;
  writeStandardError(line);
}

}  // namespace

bool statHostEntry(const std::string& hostPath, HostEntry* entry) {
  struct stat st;
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return false;
  // The last component, trailing separators aside, begins with "." and is
  // neither "." nor "..".
  size_t end = hostPath.size();
  while (end > 1 && hostPath[end - 1] == '/') --end;
  size_t slash = hostPath.rfind('/', end - 1);
  size_t begin = slash == std::string::npos ? 0 : slash + 1;
  size_t length = end - begin;
  const char* name = hostPath.c_str() + begin;
  bool dots = (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
  entry->isDirectory = S_ISDIR(st.st_mode);
  entry->isRegular = S_ISREG(st.st_mode);
  entry->hidden = length > 0 && name[0] == '.' && !dots;
  entry->readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  entry->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  entry->modified = st.st_mtime;
  return true;
}

void packFatDateTime(time_t t, const char* tz, uint16_t* date, uint16_t* time) {
  if (tz == nullptr) tz = kDefaultTimeZone;
  TimeZoneRule zone;
  if (parseTimeZoneRule(tz, &zone)) {
    packFatCivil(civilFromSeconds(localSeconds(zone, t)), date, time);
    return;
  }
  struct tm local = {};
  CivilTime civil = {};
  if (localTimeUnder(t, tz, &local)) {
    civil.year = local.tm_year + 1900LL;
    civil.month = local.tm_mon + 1;
    civil.day = local.tm_mday;
    civil.hour = local.tm_hour;
    civil.minute = local.tm_min;
    civil.second = local.tm_sec;
  } else {
    civil.year = t < 0 ? 1979 : 2108;  // beyond what the zone data reaches: the nearer end
  }
  packFatCivil(civil, date, time);
}

bool hasZoneData(const char* tz) {
  if (*tz == ':') ++tz;
  if (*tz == '\0') return true;  // UTC, as the C library reads an empty name
  std::string path = tz;
  if (path[0] != '/') {
    const char* dir = getenv("TZDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + path;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  bool zoneFile = read(fd, magic, sizeof magic) == 4 && memcmp(magic, "TZif", 4) == 0;
  close(fd);
  return zoneFile;
}

int openSharedFile(const std::string& hostPath, int accessFlags, HostSharing sharing, int* error) {
  bool checked = sharing != HostSharing::kDenyNone;
  LeaseAnswer lease = LeaseAnswer::kUnavailable;
  int leaseError = 0;
  if (checked) {
    lease = askLease(hostPath, &leaseError);
    if (lease == LeaseAnswer::kWriter) {
      *error = EBUSY;
      return -1;
    }
  }
  int fd = open(hostPath.c_str(), accessFlags | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (fd <= 2) {  // the standard handles are not the program's to take
    int moved = fcntl(fd, F_DUPFD, 3);
    close(fd);
    if (moved < 0) {
      *error = EMFILE;
      return -1;
    }
    fd = moved;
  }
  bool writing = (accessFlags & O_ACCMODE) != O_RDONLY;
  bool refused;
  if (sharing == HostSharing::kDenyWrite) {
    refused = !lockDenyingWrites(fd, writing);
  } else {
    // What a writing deny-write open would meet, or a writing open's.
    refused = (checked || writing) && denyWriteLockElsewhere(fd, F_WRLCK);
  }
  struct stat st;
  WriterScan scan;
  // A lease that was granted has seen every writer present before the open;
  // without one, the scan of /proc looks, on the run's own descriptor.
  if (!refused && checked && lease != LeaseAnswer::kNoWriter) {
    refused = fstat(fd, &st) != 0;
    if (!refused) {
      scan = scanForWriters(st.st_dev, st.st_ino);
      refused = scan.writer;
    }
  }
  if (refused) {
    close(fd);
    *error = EBUSY;
    return -1;
  }
  if (checked) tellUnseenHolders(unseenHolders(hostPath, fd, lease, leaseError, scan));
  return fd;
}

bool lockedByOther(const std::string& hostPath) {
  // A fresh open file description conflicts with every lock held through
  // any other one, whichever process holds it.
  int fd = open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (!locked) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
    } else {
      locked = errno == EWOULDBLOCK;
    }
  }
  close(fd);
  return locked;
}

bool parentDirectoryExists(const std::string& hostPath) {
  std::string parent = hostPath;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeWhole(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void writeStandardError(const std::string& line) {
  writeWhole(STDERR_FILENO, line.data(), line.size());
}

std::vector<MountEntry> readMountTable() {
  std::vector<MountEntry> table;
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  // Each line: "id parent major:minor root mountpoint options... - type
  // source superoptions".
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    for (size_t at = start; at < end;) {
      size_t space = text.find(' ', at);
      if (space == std::string::npos || space > end) space = end;
      fields.push_back(text.substr(at, space - at));
      at = space + 1;
    }
    start = end + 1;
    size_t dash = 5;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;
    MountEntry mount;
    const std::string& point = fields[4];
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size() &&
          isdigit(static_cast<unsigned char>(point[i + 1]))) {
        mount.mountPoint += static_cast<char>(strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        mount.mountPoint += point[i];
      }
    }
    mount.type = fields[dash + 1];
    mount.superOptions = fields[dash + 3];
    table.push_back(mount);
  }
  return table;
}
