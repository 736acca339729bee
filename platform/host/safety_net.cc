// Report-only runs and the undo journal, applied by the host services.
#include "platform/host/safety_net.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/undo_journal.h"
#include "platform/services.h"

namespace {

struct SafetyNet {
  bool reportOnly = false;
  std::string journalPath;  // empty: no journal
  std::vector<std::string> commandLine;
  int updateFd = -1;
  std::string updatePath;
  int journalFd = -1;
  off_t journalLength = 0;
  // The last chunk read through the file opened for updates, as it now lies
  // in the file: the "before" bytes of a record entry come from it.
  off_t chunkStart = 0;
  std::vector<uint8_t> chunk;
  bool journalBroken = false;
  uint32_t wouldUpdate = 0;
  std::set<std::string> erased;
  // Report-only: the writes through the file opened for updates, by offset,
  // none overlapping another; a later write over one takes its place.
  std::map<off_t, std::vector<uint8_t>> simulated;
};

SafetyNet net;

void note(const std::string& text) {
  writeDiagnostic(("kade: " + text + "\n").c_str());
}

// The full path of an existing file: symbolic links and "." resolved.
std::string fullPath(const std::string& hostPath) {
  if (char* real = realpath(hostPath.c_str(), nullptr)) {
    std::string result = real;
    free(real);
    return result;
  }
  if (!hostPath.empty() && hostPath[0] == '/') return hostPath;
  char current[4096];
  if (getcwd(current, sizeof current) == nullptr) return hostPath;
  return std::string(current) + "/" + hostPath;
}

void cutJournalBack(off_t length) {
  if (ftruncate(net.journalFd, length) != 0) return;
}

// Appends block to the journal in full, or leaves the journal as it was.
bool appendToJournal(const uint8_t* block, size_t size) {
  off_t before = net.journalLength;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(net.journalFd, block + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      // Takes a cut block back off; when even that fails, kade-undo refuses
      // the journal at the cut.
      if (done > 0) cutJournalBack(before);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  net.journalLength += static_cast<off_t>(size);
  return true;
}

std::string journalReason(const std::string& what) {
  return "undo journal " + net.journalPath + ": " + what + ": " + strerror(errno);
}

}  // namespace

namespace {

const char kReportOnlyValues[] =
    "KADE_REPORT_ONLY must be 1, yes, true or on (a report-only run) or 0, no, false or off (a "
    "real run)";

// Whether value is one of words, ignoring the letter case.
bool oneOf(const char* value, const std::vector<const char*>& words) {
  return std::any_of(words.begin(), words.end(),
                     [value](const char* word) { return strcasecmp(value, word) == 0; });
}

// The report-only values and the real run's; an empty or missing value is a
// real run. False for any other value.
bool readReportOnly(const char* value, bool* reportOnly) {
  *reportOnly = false;
  if (value == nullptr || oneOf(value, {"", "0", "no", "false", "off"})) return true;
  *reportOnly = oneOf(value, {"1", "yes", "true", "on"});
  return *reportOnly;
}

// Keeps a report-only write aside: the writes it overlaps are taken into one
// with its bytes over theirs.
void keepSimulatedWrite(const uint8_t* bytes, uint16_t count, off_t offset) {
  if (offset < 0 || count == 0) return;
  const off_t writeEnd = offset + count;
  off_t start = offset;
  off_t end = writeEnd;
  auto first = net.simulated.upper_bound(offset);
  if (first != net.simulated.begin()) {
    auto before = std::prev(first);
    if (before->first + static_cast<off_t>(before->second.size()) > offset) first = before;
  }
  auto last = first;
  while (last != net.simulated.end() && last->first < writeEnd) {
    start = std::min(start, last->first);
    end = std::max(end, last->first + static_cast<off_t>(last->second.size()));
    ++last;
  }
  std::vector<uint8_t> merged(static_cast<size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - start));
  }
  std::copy(bytes, bytes + count, merged.begin() + (offset - start));
  net.simulated.erase(first, last);
  net.simulated.emplace(start, std::move(merged));
}

}  // namespace

bool configureSafetyNet(int argc, char** argv) {
  net = SafetyNet();
  if (!readReportOnly(getenv("KADE_REPORT_ONLY"), &net.reportOnly)) {
    note(kReportOnlyValues);
    return false;
  }
  const char* undo = getenv("KADE_UNDO");
  if (!net.reportOnly && undo != nullptr && *undo != '\0') net.journalPath = undo;
  for (int i = 0; i < argc; ++i) net.commandLine.emplace_back(argv[i]);
  return true;
}

bool reportOnlyRun() {
  return net.reportOnly;
}

void noteUpdateHandle(int fd, const std::string& hostPath) {
  if (hostPath != net.updatePath) net.simulated.clear();
  net.updateFd = fd;
  net.updatePath = hostPath;
  net.chunk.clear();
}

bool isUpdateHandle(int fd) {
  return fd >= 0 && fd == net.updateFd;
}

void forgetHandle(int fd) {
  if (fd == net.updateFd) net.updateFd = -1;
}

// Gives up the journal when it cannot be begun.
bool refuseJournal(const std::string& why) {
  note("undo journal " + net.journalPath + ": " + why + "; nothing was changed.");
  if (net.journalFd >= 0) close(net.journalFd);
  net.journalFd = -1;
  return false;
}

bool beginJournal(int fd) {
  if (net.journalPath.empty() || !isUpdateHandle(fd)) return true;
  net.journalFd = open(net.journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (net.journalFd < 0) return refuseJournal(std::string("cannot be opened: ") + strerror(errno));
  struct stat st;
  struct stat journal;
  if (fstat(fd, &st) != 0 || fstat(net.journalFd, &journal) != 0) {
    return refuseJournal(std::string("the lengths cannot be taken: ") + strerror(errno));
  }
  if (st.st_dev == journal.st_dev && st.st_ino == journal.st_ino) {
    return refuseJournal("it is the database itself");
  }
  // One run at a time appends to a journal, so that its entries follow its
  // own header.
  if (flock(net.journalFd, LOCK_EX | LOCK_NB) != 0) {
    return refuseJournal("another run is writing it");
  }
  net.journalLength = journal.st_size;
  JournalRunHeader header;
  header.databasePath = fullPath(net.updatePath);
  header.databaseLength = static_cast<uint32_t>(st.st_size);
  header.openedAt = static_cast<int64_t>(time(nullptr));
  header.commandLine = net.commandLine;
  std::vector<uint8_t> block = encodeJournalRunHeader(header);
  if (!appendToJournal(block.data(), block.size())) {
    return refuseJournal(std::string("the run header cannot be written: ") + strerror(errno));
  }
  net.journalBroken = false;
  return true;
}

WriteGuard guardWrite(int fd, const void* buffer, uint16_t count, off_t offset) {
  if (!isUpdateHandle(fd)) return WriteGuard::kWrite;
  if (net.reportOnly) {
    ++net.wouldUpdate;
    keepSimulatedWrite(static_cast<const uint8_t*>(buffer), count, offset);
    return WriteGuard::kSkip;
  }
  if (net.journalFd < 0) return WriteGuard::kWrite;
  if (net.journalBroken) return WriteGuard::kRefuse;
  errno = 0;
  uint8_t before[kJournalImageSize];
  bool inChunk = offset >= net.chunkStart && offset - net.chunkStart + kJournalImageSize <=
                                                 static_cast<off_t>(net.chunk.size());
  if (inChunk) memcpy(before, net.chunk.data() + (offset - net.chunkStart), sizeof before);
  if (count != kJournalImageSize || offset < 0 || offset > 0xFFFFFFFF ||
      (!inChunk &&
       pread(fd, before, sizeof before, offset) != static_cast<ssize_t>(sizeof before))) {
    if (errno == 0) errno = EINVAL;
    note(journalReason("the record at the write cannot be read for its entry") +
         "; the record was not written.");
    net.journalBroken = true;
    return WriteGuard::kRefuse;
  }
  uint8_t entry[kJournalRecordEntrySize];
  encodeJournalRecordEntry(entry, static_cast<uint32_t>(offset), before,
                           static_cast<const uint8_t*>(buffer));
  if (!appendToJournal(entry, sizeof entry)) {
    note(journalReason("a record entry cannot be written") + "; the record was not written.");
    net.journalBroken = true;
    return WriteGuard::kRefuse;
  }
  if (inChunk) memcpy(net.chunk.data() + (offset - net.chunkStart), buffer, count);
  return WriteGuard::kWrite;
}

void noteRead(int fd, const void* buffer, uint16_t count, off_t offset) {
  if (net.journalFd < 0 || !isUpdateHandle(fd)) return;
  if (offset < 0) {
    net.chunk.clear();
    return;
  }
  net.chunkStart = offset;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  net.chunk.assign(bytes, bytes + count);
}

void readBackSimulatedWrites(int fd, void* buffer, uint16_t count, off_t offset) {
  if (!net.reportOnly || !isUpdateHandle(fd) || offset < 0 || count == 0) return;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  off_t end = offset + count;
  auto it = net.simulated.upper_bound(offset);
  if (it != net.simulated.begin()) --it;
  for (; it != net.simulated.end() && it->first < end; ++it) {
    off_t from = std::max(offset, it->first);
    off_t to = std::min(end, it->first + static_cast<off_t>(it->second.size()));
    if (from >= to) continue;
    memcpy(bytes + (from - offset), it->second.data() + (from - it->first),
           static_cast<size_t>(to - from));
  }
}

int simulateErase(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : hostPath.substr(0, slash);
  // The erase changes the directory: it needs write and search permission
  // there, which a read-only file system never gives.
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct stat dir;
  struct stat file;
  if (stat(directory.c_str(), &dir) != 0 || lstat(hostPath.c_str(), &file) != 0) return errno;
  // In a sticky directory only the file's owner, the directory's owner or
  // root may erase it.
  uid_t user = geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user && dir.st_uid != user) {
    return EPERM;
  }
  net.erased.insert(hostPath);
  return 0;
}

bool simulatedErased(const std::string& hostPath) {
  return net.reportOnly && net.erased.count(hostPath) != 0;
}

bool journalErase(const std::string& hostPath) {
  if (net.journalFd < 0) return true;
  if (net.journalBroken) return false;
  std::vector<uint8_t> block = encodeJournalEraseEntry(fullPath(hostPath));
  if (!appendToJournal(block.data(), block.size())) {
    note(journalReason("an erase entry cannot be written") + "; the file was not erased.");
    net.journalBroken = true;
    return false;
  }
  return true;
}

void endSafetyNet() {
  if (!net.reportOnly) return;
  note("report only: " + std::to_string(net.wouldUpdate) +
       " records would be updated, nothing was changed.");
}
