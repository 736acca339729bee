// Report-only runs and the undo journal, watching the host services' changes
// of the file opened for updates.
#include "safety/safety_net.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/linux_files.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/update_watch.h"
#include "platform/services.h"
#include "safety/journal_file.h"
#include "safety/undo_journal.h"

namespace {

// A file the run opened, by its identity.
struct OpenedFile {
  dev_t device;
  ino_t inode;
  std::string hostPath;
};

struct SafetyNet {
  bool reportOnly = false;
  std::string journalPath;  // empty: no journal
  std::vector<std::string> commandLine;
  std::string updatePath;          // of the file opened for updates
  std::vector<OpenedFile> opened;  // the database files, the record file among them
  int journalFd = -1;
  off_t journalLength = 0;
  // The record write that the last record entry stands for.
  bool prepared = false;
  uint32_t preparedOffset = 0;
  uint8_t preparedImage[kJournalImageSize] = {};
  // The last record entry, not yet written while its write changes nothing.
  bool entryHeld = false;
  uint8_t heldEntry[kJournalRecordEntrySize] = {};
  bool journalBroken = false;
  // The run's blocks so far: their check value and the number of entries.
  uint32_t runCheck = kJournalCheckStart;
  uint32_t runEntries = 0;
  bool runOpen = false;  // a run header is written and its end block is not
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

// The full path of the entry hostPath names, which need not exist: its
// directory resolved, its own name kept (a symbolic link stays the link).
std::string entryPath(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return fullPath(".") + "/" + hostPath;
  std::string directory = slash == 0 ? "/" : hostPath.substr(0, slash);
  std::string resolved = fullPath(directory);
  if (resolved != "/") resolved += '/';
  return resolved + hostPath.substr(slash + 1);
}

// Takes a block cut short back off the journal; says so when even that
// fails (kade-undo then takes the run as stopped there).
void cutJournalBack(off_t length) {
  if (ftruncate(net.journalFd, length) == 0) return;
  note("undo journal " + net.journalPath + ": a block cut short cannot be taken back off: " +
       strerror(errno) + "; kade-undo will leave it out at offset " + std::to_string(length) + ".");
}

// Appends block to the journal in full, or leaves the journal as it was. A
// block of the run goes into the run's check value.
bool appendToJournal(const uint8_t* block, size_t size, bool ofTheRun = true) {
  off_t before = net.journalLength;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(net.journalFd, block + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      if (done > 0) cutJournalBack(before);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  net.journalLength += static_cast<off_t>(size);
  if (ofTheRun) {
    net.runCheck = journalCheckValue(block, size, net.runCheck);
    ++net.runEntries;
  }
  return true;
}

std::string journalReason(const std::string& what) {
  return "undo journal " + net.journalPath + ": " + what + ": " + strerror(errno);
}

}  // namespace

namespace {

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

bool configure(int argc, char** argv) {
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

void noteUpdateFile(const std::string& hostPath) {
  if (hostPath != net.updatePath) net.simulated.clear();
  net.updatePath = hostPath;
}

// Every file the run opens, by its descriptor: the journal may be none of them.
void noteOpenedFile(int fd, const std::string& hostPath) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  for (const OpenedFile& file : net.opened) {
    if (file.device == st.st_dev && file.inode == st.st_ino) return;
  }
  net.opened.push_back({st.st_dev, st.st_ino, hostPath});
}

// Closes the run with its end block. One that cannot be written leaves the
// run as kade-undo takes a stopped one: as far as its entries go.
void endJournalRun() {
  if (!net.runOpen) return;
  net.runOpen = false;
  uint8_t end[kJournalEndSize];
  encodeJournalEnd(end, net.runEntries, net.runCheck);
  if (!appendToJournal(end, sizeof end, false)) {
    note(journalReason("the run's end block cannot be written") +
         "; kade-undo will take the run as cut short.");
  }
}

// Gives up the journal when it cannot be begun.
bool refuseJournal(const std::string& why) {
  note("undo journal " + net.journalPath + ": " + why + "; nothing was changed.");
  if (net.journalFd >= 0) close(net.journalFd);
  net.journalFd = -1;
  return false;
}

// Why st cannot be the journal, or an empty text when it can: none of the
// files the run opened, and not the run's own standard output or error.
std::string unfitJournal(const struct stat& st) {
  for (const OpenedFile& file : net.opened) {
    if (file.device != st.st_dev || file.inode != st.st_ino) continue;
    if (file.hostPath == net.updatePath) return "it is the database itself";
    size_t slash = file.hostPath.find_last_of('/');
    return "it is the database's " +
           (slash == std::string::npos ? file.hostPath : file.hostPath.substr(slash + 1));
  }
  const char* streams[] = {"standard output", "standard error"};
  for (int fd = 1; fd <= 2; ++fd) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino) {
      return std::string("it is the run's own ") + streams[fd - 1];
    }
  }
  return "";
}

// The full host path of the task-active marker the run checked; empty when
// its drive has no mapping.
std::string markerHostPath(const char* markerPath) {
  std::string hostPath;
  if (markerPath == nullptr || !resolveHostPath(markerPath, &hostPath)) return "";
  return entryPath(hostPath);
}

// Whether the journal's path names the task-active marker: the same entry,
// its name in any letter case, or the same file.
bool isTaskMarker(const std::string& marker) {
  if (marker.empty()) return false;
  std::string journal = entryPath(net.journalPath);
  size_t j = journal.find_last_of('/');
  size_t m = marker.find_last_of('/');
  if (journal.substr(0, j) == marker.substr(0, m) &&
      strcasecmp(journal.c_str() + j + 1, marker.c_str() + m + 1) == 0) {
    return true;
  }
  struct stat a;
  struct stat b;
  return stat(net.journalPath.c_str(), &a) == 0 && stat(marker.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads the journal through: damage refuses it; a block cut short at its end,
// the trace of a stopped run, is taken off. Gives the reason for a refusal,
// or an empty text.
std::string takeJournalAsItIs() {
  FileJournalSource source(net.journalFd);
  if (source.size() > 0) {
    uint8_t magic[kJournalMagicSize];
    size_t first = static_cast<size_t>(std::min<uint64_t>(source.size(), kJournalMagicSize));
    if (!source.readAt(0, magic, first))
      return std::string("it cannot be read: ") + strerror(errno);
    if (memcmp(magic, kJournalMagic, first) != 0) {
      return "it is not an undo journal (it does not begin with KADEUNDO)";
    }
  }
  JournalReader reader(&source);
  JournalItem item;
  while (reader.next(&item)) {
  }
  if (reader.readFailed()) return std::string("it cannot be read: ") + strerror(errno);
  if (reader.damaged()) {
    return "it is damaged at offset " + std::to_string(reader.damage().offset) + ": " +
           reader.damage().reason;
  }
  net.journalLength = static_cast<off_t>(source.size());
  const JournalTail& tail = reader.tail();
  if (tail.size == 0) return "";
  if (ftruncate(net.journalFd, static_cast<off_t>(tail.at)) != 0) {
    return "a block cut short at offset " + std::to_string(tail.at) +
           " cannot be taken off: " + strerror(errno);
  }
  net.journalLength = static_cast<off_t>(tail.at);
  note("undo journal " + net.journalPath + ": a block cut short at offset " +
       std::to_string(tail.at) + " (" + std::to_string(tail.size) +
       " bytes), left by a stopped run, was taken off.");
  return "";
}

bool beginJournal(int fd, const char* markerPath) {
  if (net.journalPath.empty()) return true;
  endJournalRun();
  if (net.journalFd >= 0) close(net.journalFd);
  net.journalFd = -1;
  std::string marker = markerHostPath(markerPath);
  if (isTaskMarker(marker)) return refuseJournal("it is the task-active marker");
  std::string why;
  net.journalFd = openJournalFile(net.journalPath, O_RDWR | O_APPEND | O_CREAT, &why);
  if (net.journalFd < 0) return refuseJournal(why);
  struct stat st;
  struct stat journal;
  if (fstat(fd, &st) != 0 || fstat(net.journalFd, &journal) != 0) {
    return refuseJournal(std::string("the lengths cannot be taken: ") + strerror(errno));
  }
  why = unfitJournal(journal);
  if (!why.empty()) return refuseJournal(why);
  // One run at a time appends to a journal, so that its entries follow its
  // own header.
  if (flock(net.journalFd, LOCK_EX | LOCK_NB) != 0) {
    return refuseJournal("another run is writing it");
  }
  why = takeJournalAsItIs();
  if (!why.empty()) return refuseJournal(why);
  JournalRunHeader header;
  header.databasePath = fullPath(net.updatePath);
  header.databaseLength = static_cast<uint32_t>(st.st_size);
  header.openedAt = static_cast<int64_t>(time(nullptr));
  header.commandLine = net.commandLine;
  header.markerPath = marker;
  header.device = static_cast<uint64_t>(st.st_dev);
  header.inode = static_cast<uint64_t>(st.st_ino);
  std::vector<uint8_t> block = encodeJournalRunHeader(header);
  net.runCheck = kJournalCheckStart;
  if (!appendToJournal(block.data(), block.size())) {
    return refuseJournal(std::string("the run header cannot be written: ") + strerror(errno));
  }
  net.runEntries = 0;
  net.runOpen = true;
  net.entryHeld = false;
  net.journalBroken = false;
  net.prepared = false;
  return true;
}

// Writes the record entry last made; false, with the journal broken, when
// it cannot be written.
bool writeHeldEntry() {
  net.entryHeld = false;
  if (appendToJournal(net.heldEntry, sizeof net.heldEntry)) return true;
  net.journalBroken = true;
  return false;
}

bool prepareRecordEntry(int fd, uint32_t offset, const uint8_t* after) {
  if (net.reportOnly || net.journalFd < 0) return true;
  if (net.journalBroken) return false;
  // The bytes before come from the file itself, as they lie there now.
  errno = 0;
  uint8_t before[kJournalImageSize];
  if (pread(fd, before, sizeof before, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(sizeof before)) {
    if (errno == 0) errno = EINVAL;
    note(journalReason("the record cannot be read for its entry") +
         "; the record was not changed.");
    net.journalBroken = true;
    return false;
  }
  encodeJournalRecordEntry(net.heldEntry, offset, before, after);
  // A write that changes nothing needs no entry, unless an erase entry comes
  // to belong to it: the entry is held until then.
  net.entryHeld = memcmp(before, after, kJournalImageSize) == 0;
  if (!net.entryHeld && !writeHeldEntry()) {
    note(journalReason("a record entry cannot be written") + "; the record was not changed.");
    return false;
  }
  net.prepared = true;
  net.preparedOffset = offset;
  memcpy(net.preparedImage, after, sizeof net.preparedImage);
  return true;
}

WriteGuard guardWrite(const void* buffer, uint16_t count, off_t offset) {
  if (net.reportOnly) {
    ++net.wouldUpdate;
    keepSimulatedWrite(static_cast<const uint8_t*>(buffer), count, offset);
    return WriteGuard::kSkip;
  }
  if (net.journalFd < 0) return WriteGuard::kWrite;
  if (net.journalBroken) return WriteGuard::kRefuse;
  // Only the write that the last record entry stands for goes through.
  bool journaled = net.prepared && count == kJournalImageSize &&
                   offset == static_cast<off_t>(net.preparedOffset) &&
                   memcmp(buffer, net.preparedImage, kJournalImageSize) == 0;
  net.prepared = false;
  if (journaled) return WriteGuard::kWrite;
  errno = EINVAL;
  note(journalReason("a write without its record entry") + "; the record was not written.");
  net.journalBroken = true;
  return WriteGuard::kRefuse;
}

void readBackSimulatedWrites(void* buffer, uint16_t count, off_t offset) {
  if (!net.reportOnly || offset < 0 || count == 0) return;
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

// EPERM when path's inode flags make the system refuse to change it (it is
// immutable or append-only, as chattr +i or +a leave it); 0 when they do not,
// or cannot be read.
int flagsRefusal(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  int flags = 0;
  bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ? EPERM : 0;
}

// Whether the entry at path (its directory resolved) is a mount point, by
// the process's mount table.
bool isMountPoint(const std::string& path) {
  std::string entry = entryPath(path);
  for (const MountEntry& mount : readMountTable()) {
    if (mount.mountPoint == entry) return true;
  }
  return false;
}

int judgeErase(const std::string& hostPath) {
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
  // An immutable or append-only directory or file, and a mount point.
  if (int error = flagsRefusal(directory)) return error;
  if (!S_ISLNK(file.st_mode)) {
    if (int error = flagsRefusal(hostPath)) return error;
  }
  if (isMountPoint(hostPath)) return EBUSY;
  net.erased.insert(hostPath);
  return 0;
}

bool simulatedErased(const std::string& hostPath) {
  return net.reportOnly && net.erased.count(hostPath) != 0;
}

bool journalErase(const std::string& hostPath) {
  if (net.journalFd < 0) return true;
  if (net.journalBroken) return false;
  JournalErase erase;
  erase.path = entryPath(hostPath);
  struct stat st;
  if (lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    erase.link = true;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(hostPath.c_str(), target.data(), target.size());
    if (n > 0) erase.linkTarget.assign(target.data(), static_cast<size_t>(n));
  }
  std::vector<uint8_t> block = encodeJournalEraseEntry(erase);
  if ((net.entryHeld && !writeHeldEntry()) || !appendToJournal(block.data(), block.size())) {
    note(journalReason("an erase entry cannot be written") + "; the file was not erased.");
    net.journalBroken = true;
    return false;
  }
  return true;
}

void endSafetyNet() {
  endJournalRun();
  if (!net.reportOnly) return;
  note("report only: " + std::to_string(net.wouldUpdate) +
       " records would be updated, nothing was changed.");
}

// The safety net as the host services see it: every decision of a
// report-only run and of the journal is made here.
class SafetyNetWatch : public UpdateWatch {
 public:
  UpdateOpen openForUpdates(const std::string& /*hostPath*/) override {
    // A report-only run reads the file it would update (a read-only copy of
    // the database among them).
    return net.reportOnly ? UpdateOpen::kReadOnly : UpdateOpen::kReadWrite;
  }
  void fileOpened(int fd, const std::string& hostPath, bool forUpdates) override {
    noteOpenedFile(fd, hostPath);
    if (forUpdates) noteUpdateFile(hostPath);
  }
  bool beginUpdates(int fd, const char* markerPath) override {
    return beginJournal(fd, markerPath);
  }
  bool prepareUpdate(int fd, uint32_t offset, const uint8_t* after) override {
    return prepareRecordEntry(fd, offset, after);
  }
  WriteGuard beforeUpdateWrite(const void* buffer, uint16_t count, off_t offset) override {
    return guardWrite(buffer, count, offset);
  }
  void afterUpdateRead(void* buffer, uint16_t count, off_t offset) override {
    readBackSimulatedWrites(buffer, count, offset);
  }
  EraseVerdict erase(const std::string& hostPath) override {
    EraseVerdict verdict;
    if (net.reportOnly) {
      // Judged as the real erase would be, and only remembered.
      verdict.kind = EraseVerdict::kDone;
      verdict.error = judgeErase(hostPath);
    } else if (!journalErase(hostPath)) {
      verdict.kind = EraseVerdict::kFailed;
    }
    return verdict;
  }
  bool hides(const std::string& hostPath) override { return simulatedErased(hostPath); }
  // A report-only run starts nothing. A real run's changes are over when it
  // starts a program (the reindexer), which takes the process over: its
  // journal run is closed first, and nothing is journaled after it.
  bool mayStartProgram() override {
    if (net.reportOnly) return false;
    endJournalRun();
    if (net.journalFd >= 0) net.journalBroken = true;
    return true;
  }
  void atExit() override { endSafetyNet(); }
};

SafetyNetWatch watch;

}  // namespace

bool configureSafetyNet(int argc, char** argv) {
  bool taken = configure(argc, argv);
  setUpdateWatch(&watch);
  return taken;
}
