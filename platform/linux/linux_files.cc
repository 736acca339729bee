// Directory-entry facts, packed FAT times and whole-file locks, judged the
// same way by the host services and by the OS/2 and DOS layers.
#include "platform/linux/linux_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

struct flock wholeFile(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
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

bool lockWholeFile(int fd) {
  struct flock lock = wholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct flock unlock = wholeFile(F_UNLCK);
    fcntl(fd, F_OFD_SETLK, &unlock);
    return false;
  }
  return true;
}

bool lockedByOther(const std::string& hostPath) {
  // A fresh open file description conflicts with every lock held through
  // any other one, whichever process holds it.
  int fd = open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = wholeFile(F_WRLCK);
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
