#include "platform/emulation/emulated_files.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/linux_paths.h"

int openEmulatedFile(const std::string& hostPath, const HostEntry& entry, int accessFlags,
                     bool denyWrites, int* error) {
  if (entry.isDirectory || (accessFlags != O_RDONLY && entry.readOnly)) {
    *error = EACCES;
    return -1;
  }
  return openSharedFile(hostPath, accessFlags,
                        denyWrites ? HostSharing::kDenyWrite : HostSharing::kDenyNone, error);
}

int eraseEmulatedFile(const std::string& hostPath, const HostEntry& entry) {
  if (entry.isDirectory || entry.readOnly) return EACCES;
  if (lockedByOther(hostPath)) return EBUSY;
  if (unlink(hostPath.c_str()) != 0) return errno;
  forgetHostName(hostPath);
  return 0;
}

bool matchesSearchPattern(const char* pattern, const char* name) {
  if (strcmp(pattern, "*.*") == 0) return true;
  for (; *pattern != '\0'; ++pattern, ++name) {
    if (*pattern == '*') {
      for (const char* rest = name;; ++rest) {
        if (matchesSearchPattern(pattern + 1, rest)) return true;
        if (*rest == '\0') return false;
      }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && tolower(static_cast<unsigned char>(*pattern)) !=
                               tolower(static_cast<unsigned char>(*name))) {
      return false;
    }
  }
  return *name == '\0';
}

bool matchingNames(const std::string& directory, const char* pattern,
                   std::vector<std::string>* names) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* item = readdir(dir)) {
    if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0) continue;
    if (matchesSearchPattern(pattern, item->d_name)) names->emplace_back(item->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}
