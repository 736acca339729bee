// Directory-entry facts, packed FAT times and whole-file locks, judged the
// same way by the host services and by the OS/2 and DOS layers.
#include "platform/host/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Converts t to local time under tz (null: the process's own TZ).
bool localTimeUnder(time_t t, const char* tz, struct tm* local) {
  if (tz == nullptr) {
    tzset();
    return localtime_r(&t, local) != nullptr;
  }
  const char* before = getenv("TZ");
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
  struct tm local = {};
  bool converted = localTimeUnder(t, tz, &local);
  int year = local.tm_year + 1900;
  if ((!converted && t < 0) || (converted && year < 1980)) {
    *date = (1 << 5) | 1;  // 1980-01-01
    *time = 0;
    return;
  }
  if (!converted || year > 2107) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);  // 23:59:58
    return;
  }
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as :59
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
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
