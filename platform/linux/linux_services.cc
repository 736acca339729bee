// The operating-system services of the native host build. Every path that the
// logic hands over is in the program's own spelling (DOS form, upper-cased)
// and is translated by resolveHostPath before the system sees it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/linux_console.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/update_watch.h"
#include "platform/program_search.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/time_zone.h"

extern char** environ;

namespace {

// ---- Console.

const size_t kConsoleBufferSize = 65536;
char consoleBuffer[kConsoleBufferSize];
size_t consoleUsed = 0;
// 0: not asked yet, 1: a terminal (written at once), 2: redirected.
int consoleKind = 0;
int consoleFd = STDOUT_FILENO;

bool consoleIsTerminal() {
  if (consoleKind == 0) consoleKind = isatty(consoleFd) ? 1 : 2;
  return consoleKind == 1;
}

// Writes all of bytes to the console's descriptor; output errors are ignored.
void writeOut(const char* bytes, size_t length) {
  writeWhole(consoleFd, bytes, length);
}

// ---- Handles.

// The program's own handles are above the standard three and fit 16 bits.
bool isProgramHandle(int16_t handle) {
  return handle > 2;
}

// Where the next transfer of each open program handle goes. A seek only
// notes the offset and the read or write that follows is positioned itself
// (pread, pwrite): one system call for a transfer at an explicit offset.
const int kTrackedHandles = 256;
struct HandlePosition {
  bool open;
  off_t next;
};
HandlePosition positions[kTrackedHandles];

HandlePosition* trackedPosition(int16_t handle) {
  if (handle < 0 || handle >= kTrackedHandles || !positions[handle].open) return nullptr;
  return &positions[handle];
}

// One read of at most count bytes at the handle's next offset.
ssize_t readNext(int16_t handle, void* bytes, size_t count) {
  HandlePosition* position = trackedPosition(handle);
  if (position == nullptr) return read(handle, bytes, count);
  ssize_t n = pread(handle, bytes, count, position->next);
  if (n > 0) position->next += n;
  return n;
}

// One write of at most count bytes at the handle's next offset.
ssize_t writeNext(int16_t handle, const void* bytes, size_t count) {
  HandlePosition* position = trackedPosition(handle);
  if (position == nullptr) return write(handle, bytes, count);
  ssize_t n = pwrite(handle, bytes, count, position->next);
  if (n > 0) position->next += n;
  return n;
}

// Where the handle's next transfer goes; -1 when not known.
off_t nextOffset(int16_t handle) {
  if (HandlePosition* position = trackedPosition(handle)) return position->next;
  return lseek(handle, 0, SEEK_CUR);
}

// ---- Program search.

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file in directory that stands for name: its exact spelling first, then
// the first entry in byte order that equals it ignoring case; then the same
// for the name without its ".EXE". False when the directory holds neither.
bool findInDirectory(const std::string& directory, const std::string& name, std::string* found) {
  std::vector<std::string> wanted = {name};
  if (name.size() > 4 && sameIgnoringCase(name.substr(name.size() - 4), ".EXE")) {
    wanted.push_back(name.substr(0, name.size() - 4));
  }
  std::string prefix = directory.empty() ? "./" : directory;
  if (prefix.back() != '/') prefix += '/';
  std::vector<std::string> entries;
  if (DIR* dir = opendir(prefix.c_str())) {
    while (struct dirent* entry = readdir(dir)) entries.push_back(entry->d_name);
    closedir(dir);
  }
  for (const std::string& candidate : wanted) {
    if (isRegularFile(prefix + candidate)) {
      *found = prefix + candidate;
      return true;
    }
    std::string best;
    for (const std::string& entry : entries) {
      if (!sameIgnoringCase(entry, candidate) || !isRegularFile(prefix + entry)) continue;
      if (best.empty() || entry < best) best = entry;
    }
    if (!best.empty()) {
      *found = prefix + best;
      return true;
    }
  }
  return false;
}

// A program being looked for, and where its host path goes.
struct ProgramLookup {
  const char* name;
  std::string* found;
};

bool tryProgramDirectory(void* context, const char* directory, uint16_t length) {
  ProgramLookup& lookup = *static_cast<ProgramLookup*>(context);
  return findInDirectory(length == 0 ? std::string(".") : std::string(directory, length),
                         lookup.name, lookup.found);
}

// The program file for name: the working directory first, then each
// directory of PATH in order (an empty entry is the working directory). A
// name with a drive or directory part is used as it stands.
bool findProgram(const char* name, std::string* found) {
  if (hasDirectoryPart(name)) return resolveHostPath(name, found) && isRegularFile(*found);
  ProgramLookup lookup = {name, found};
  ProgramSearch search = {':', true, tryProgramDirectory, &lookup};
  return searchProgramPath(search, getenv("PATH"));
}

// The watch around the file opened for updates: the program's, or one that
// changes nothing.
UpdateWatch noWatch;
UpdateWatch* watch = &noWatch;
// The descriptor of the file opened for updates, -1 when none is open.
int updateFd = -1;

bool isUpdateHandle(int16_t handle) {
  return handle >= 0 && handle == updateFd;
}

// Resolves path and looks it up; an erase that a report-only run only
// simulated counts as done.
bool lookUp(const char* path, bool needFacts, std::string* hostPath, HostEntry* entry) {
  return lookupHostPath(path, needFacts, hostPath, entry) == kHostPathFound &&
         !watch->hides(*hostPath);
}

}  // namespace

// ---- File primitives.

int16_t sysOpen(const char* path, uint8_t mode) {
  int flags;
  if (mode == kOpenReadDenyNone) {
    flags = O_RDONLY;
  } else if (mode == kOpenReadWriteDenyWrite) {
    flags = O_RDWR;
  } else {
    return -1;
  }
  std::string hostPath;
  HostEntry entry;
  if (!lookUp(path, true, &hostPath, &entry) || !entry.isRegular) return -1;
  // The watch may have the file for updates read only: then the open only
  // tests for what the deny-write open would meet.
  bool readOnly = flags == O_RDWR && watch->openForUpdates(hostPath) == UpdateOpen::kReadOnly;
  if (readOnly) flags = O_RDONLY;
  // A file without any write permission is read-only, as the DOS and OS/2
  // opens refuse it for writing.
  if (flags == O_RDWR && entry.readOnly) return -1;
  HostSharing sharing = HostSharing::kDenyNone;
  if (mode == kOpenReadWriteDenyWrite) {
    sharing = readOnly ? HostSharing::kTestDenyWrite : HostSharing::kDenyWrite;
  }
  int error = 0;
  int fd = openSharedFile(hostPath, flags, sharing, &error);
  if (fd < 0) return -1;
  if (fd > INT16_MAX) {
    close(fd);
    return -1;
  }
  bool forUpdates = mode == kOpenReadWriteDenyWrite;
  if (forUpdates) updateFd = fd;
  watch->fileOpened(fd, hostPath, forUpdates);
  if (fd < kTrackedHandles) positions[fd] = {true, 0};
  return static_cast<int16_t>(fd);
}

bool sysSeek(int16_t handle, uint32_t offset) {
  if (!isProgramHandle(handle)) return false;
  bool moved = true;
  if (HandlePosition* position = trackedPosition(handle)) {
    position->next = static_cast<off_t>(offset);
  } else {
    moved = lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }
  return moved;
}

uint16_t sysRead(int16_t handle, void* buffer, uint16_t count) {
  if (!isProgramHandle(handle)) return 0xFFFF;
  off_t start = isUpdateHandle(handle) ? nextOffset(handle) : -1;
  uint16_t total = 0;
  while (total < count) {
    ssize_t n = readNext(handle, static_cast<char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0xFFFF;
    if (n == 0) break;
    total = static_cast<uint16_t>(total + n);
  }
  if (isUpdateHandle(handle)) watch->afterUpdateRead(buffer, total, start);
  return total;
}

uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count) {
  if (!isProgramHandle(handle)) return 0xFFFF;
  WriteGuard guard = WriteGuard::kWrite;
  if (isUpdateHandle(handle)) guard = watch->beforeUpdateWrite(buffer, count, nextOffset(handle));
  switch (guard) {
    case WriteGuard::kSkip:
      // As if written: the next transfer goes after it.
      if (HandlePosition* position = trackedPosition(handle)) position->next += count;
      return count;
    case WriteGuard::kRefuse:
      return 0xFFFF;
    case WriteGuard::kWrite:
      break;
  }
  uint16_t total = 0;
  while (total < count) {
    ssize_t n = writeNext(handle, static_cast<const char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0xFFFF;
    if (n == 0) break;
    total = static_cast<uint16_t>(total + n);
  }
  return total;
}

bool sysFileLength(int16_t handle, uint32_t* length) {
  struct stat st;
  if (!isProgramHandle(handle) || fstat(handle, &st) != 0 || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    return false;
  }
  *length = static_cast<uint32_t>(st.st_size);
  return true;
}

bool sysBeginUpdates(int16_t handle, const char* markerPath) {
  return !isUpdateHandle(handle) || watch->beginUpdates(handle, markerPath);
}

bool sysPrepareUpdate(int16_t handle, uint32_t offset, const uint8_t* /*before*/,
                      const uint8_t* after) {
  // The watch takes the bytes before from the file itself.
  return !isUpdateHandle(handle) || watch->prepareUpdate(handle, offset, after);
}

// No forced flush: the writes are with the system, and the close reports
// what it meets.
bool sysCommit(int16_t handle) {
  return isProgramHandle(handle);
}

int16_t sysClose(int16_t handle) {
  if (!isProgramHandle(handle)) return -1;
  if (isUpdateHandle(handle)) updateFd = -1;
  if (HandlePosition* position = trackedPosition(handle)) position->open = false;
  return close(handle) == 0 ? 0 : -1;
}

// ---- Files and directories.

namespace {

// The host path of the last lookup; kept between calls, so that the lookups
// of a scan take no memory of their own.
std::string& lookedUpPath() {
  static std::string& path = *new std::string;
  return path;
}

}  // namespace

bool fileExists(const char* path) {
  HostEntry entry;
  return lookUp(path, false, &lookedUpPath(), &entry);
}

bool findFileInfo(const char* path, FileInfo* info) {
  std::string& hostPath = lookedUpPath();
  HostEntry entry;
  if (!lookUp(path, true, &hostPath, &entry)) return false;
  if (!entry.isRegular || entry.hidden) return false;
  info->size = entry.size;
  packFatDateTime(entry.modified, getenv("TZ"), &info->date, &info->time);
  return true;
}

namespace {

// The outcome of an erase that the system refused with error.
DeleteOutcome refusedErase(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return kDeleteAccessDenied;
    default:
      return kDeleteFailed;
  }
}

}  // namespace

DeleteOutcome deleteFile(const char* path) {
  std::string hostPath;
  HostEntry entry;
  if (!lookUp(path, true, &hostPath, &entry)) return kDeleteFailed;
  if (entry.isDirectory || entry.readOnly) return kDeleteAccessDenied;
  if (lockedByOther(hostPath)) return kDeleteAccessDenied;
  EraseVerdict verdict = watch->erase(hostPath);
  switch (verdict.kind) {
    case EraseVerdict::kDone:
      return verdict.error == 0 ? kDeleteDone : refusedErase(verdict.error);
    case EraseVerdict::kFailed:
      return kDeleteFailed;
    case EraseVerdict::kErase:
      break;
  }
  if (unlink(hostPath.c_str()) == 0) {
    forgetHostName(hostPath);
    return kDeleteDone;
  }
  return refusedErase(errno);
}

// ---- Processes.

void runProgram(const ProgramStart* request) {
  if (!watch->mayStartProgram()) return;
  std::string program;
  if (!findProgram(request->name, &program)) return;
  std::vector<std::string> words = {request->arg0};
  for (const char* arg : request->args) {
    if (arg == nullptr || *arg == '\0') continue;
    words.push_back(*arg == ' ' ? arg + 1 : arg);
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  consoleFlush();
  // The program gets the default broken-pipe and file-size dispositions
  // back: an ignored signal would be inherited across the exec. When the
  // start fails, the run carries on as it was.
  DefaultWriteSignals standard;
  execve(program.c_str(), argv.data(), environ);
}

void sleepSeconds(uint16_t seconds) {
  struct timespec wait = {};
  wait.tv_sec = seconds;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

const char* getEnvironmentValue(const char* name) {
  return getenv(name);
}

void setEnvironmentValue(const char* entry) {
  const char* equals = strchr(entry, '=');
  if (equals == nullptr || equals == entry) return;
  std::string name(entry, static_cast<size_t>(equals - entry));
  setenv(name.c_str(), equals + 1, 1);
}

// A zone name that the system has no data for is taken as UTC by the C
// library without a word: the operator gets one.
void applyTimeZone() {
  tzset();
  const char* tz = getenv("TZ");
  TimeZoneRule rule;
  if (tz == nullptr || parseTimeZoneRule(tz, &rule) || hasZoneData(tz)) return;
  std::string note = std::string("kade: there is no time zone data for TZ=") + tz +
                     "; the file times are taken as UTC";
  writeDiagnostic(note.c_str());
}

void currentDirectory(char* buffer) {
  char current[4096];
  if (getcwd(current, sizeof(current)) == nullptr) return;
  size_t length = strlen(current);
  if (length + 1 > kCurrentDirectorySize) return;
  memcpy(buffer, current, length + 1);
}

// ---- Console and process end.

void consoleWrite(const char* bytes, uint16_t length) {
  if (consoleIsTerminal()) {
    writeOut(bytes, length);
    return;
  }
  while (length > 0) {
    size_t room = kConsoleBufferSize - consoleUsed;
    size_t n = length < room ? length : room;
    memcpy(consoleBuffer + consoleUsed, bytes, n);
    consoleUsed += n;
    bytes += n;
    length = static_cast<uint16_t>(length - n);
    if (consoleUsed == kConsoleBufferSize) consoleFlush();
  }
}

void sendConsoleToStandardError() {
  consoleFlush();
  consoleFd = STDERR_FILENO;
  consoleKind = 0;
}

void consoleFlush() {
  writeOut(consoleBuffer, consoleUsed);
  consoleUsed = 0;
}

void exitProcess(uint8_t code) {
  consoleFlush();
  watch->atExit();
  exit(code);
}

void setUpdateWatch(UpdateWatch* newWatch) {
  watch = newWatch != nullptr ? newWatch : &noWatch;
}

// Standard error carries the operator's notes, never the program's own text.
void writeDiagnostic(const char* text) {
  size_t length = strlen(text);
  std::string line(text, length);
  if (length == 0 || text[length - 1] != '\n') line += '\n';
  writeStandardError(line);
}

// ---- Memory.

void* allocateZeroed(uint32_t size) {
  return calloc(1, size);
}

void releaseBlock(void* block) {
  free(block);
}

// ---- What differs between the builds.

const char* platformTag() {
  return "[Linux]";
}

const char* programShortName() {
  return "kade";
}

void platformStartup() {}

char joinSeparator() {
  return '/';
}
