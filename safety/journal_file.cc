// The undo journal's open and its source over a descriptor.
#include "safety/journal_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

const char kReportOnlyValues[] =
    "KADE_REPORT_ONLY must be 1, yes, true or on (a report-only run) or 0, no, false or off (a "
    "real run)";

namespace {

// Whether value is one of words, ignoring the letter case.
bool oneOf(const char* value, const std::vector<const char*>& words) {
  return std::any_of(words.begin(), words.end(),
                     [value](const char* word) { return strcasecmp(value, word) == 0; });
}

// Only the permission, set-id and sticky bits are kept, so a regular file's 0100664 gives "0664".
std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether a file owned by owner could only have been written by the runner.
bool trustedOwner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

// Why the directories from directory up to the root let another user replace
// the journal; empty when none does.
std::string untrustedDirectory(const std::string& directory) {
  // The path must be absolute, as realpath gives it: "/var/lib" is followed by "/var" and then
  // "/", where the walk ends.
  std::string at = directory;
  while (true) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      return "its directory " + at + " cannot be examined: " + strerror(errno);
    }
    // The sticky bit excuses a shared directory such as /tmp (mode 1777), since there other users
    // cannot rename or remove an entry they do not own. The owner test below still applies to it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return "its directory " + at + " may be written by other users (mode " + octal(st.st_mode) +
             ")";
    }
    if (!trustedOwner(st.st_uid)) {
      return "its directory " + at + " belongs to another user (uid " + std::to_string(st.st_uid) +
             ")";
    }
    if (at == "/") return "";
    size_t slash = at.find_last_of('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

}  // namespace

bool readReportOnly(const char* value, bool* reportOnly) {
  *reportOnly = false;
  // Null is tested first because strcasecmp needs a string.
  if (value == nullptr || oneOf(value, {"", "0", "no", "false", "off"})) return true;
  *reportOnly = oneOf(value, {"1", "yes", "true", "on"});
  return *reportOnly;
}

int openJournalFile(const std::string& path, int flags, std::string* why) {
  size_t slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Resolving the links first makes the walk judge the directories that really hold the journal.
  char* real = realpath(directory.c_str(), nullptr);
  if (real == nullptr) {
    *why = "its directory cannot be found: " + std::string(strerror(errno));
    return -1;
  }
  std::string resolved = real;
  free(real);
  *why = untrustedDirectory(resolved);
  if (!why->empty()) return -1;
  // The open goes through the resolved path, the one just checked, and not through the path given.
  // For the root the prefix is empty, which gives "/name" and not "//name".
  std::string full = (resolved == "/" ? "" : resolved) + "/" + name;
  // Looked at before the open, which would wait on a FIFO, and again on the
  // open file.
  struct stat st;
  // A failure here is no refusal: the file may not exist yet and O_CREAT may make it. Any other
  // trouble shows up in the open.
  if (lstat(full.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = "it is a symbolic link";
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = "it is not a regular file";
      return -1;
    }
  }
  // The name can change hands after the lstat, so the flags repeat its tests: O_NOFOLLOW fails
  // with ELOOP on a link, and O_NONBLOCK keeps a FIFO from holding up the open.
  int fd = open(full.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *why = errno == ELOOP ? std::string("it is a symbolic link")
                          : "it cannot be opened: " + std::string(strerror(errno));
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
  } else if (!trustedOwner(st.st_uid)) {
    *why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "other users may write it (mode " + octal(st.st_mode) + ")";
  }
  // The directory check left *why empty, so a text here comes from the tests on the open file.
  if (!why->empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// The descriptor is borrowed: the caller closes it. When fstat fails the size stays 0, and the
// journal looks empty.
FileJournalSource::FileJournalSource(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
}

bool FileJournalSource::readAt(uint64_t offset, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's file position alone and may give fewer bytes than asked, hence
    // the loop.
    ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before count bytes is a failure too; out may then be partly filled.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
