// The OS/2 calls of platform/os2/os2_api.h carried out on this POSIX host.
// Paths resolve as on the host build (drive letters through KADE_DRIVE_X,
// "\" as "/", components matched ignoring case); attributes are judged as
// the host build judges them; the deny-write sharing of the opens is the
// host's own (openSharedFile, platform/linux/linux_files.h). File times are packed with the TZ of
// the environment that the layer was started with, by the host build's rule (PST08 when it has
// none), whatever the program does with its own environment: OS/2 itself
// converts no file time by TZ.
#include "platform/emulation/os2_emulation.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/emulation/emulated_files.h"
#include "platform/emulation/os2_errors.h"
#include "platform/environment_block.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_paths.h"
#include "platform/os2/os2_api.h"

namespace {

std::vector<char> commandLineBlock;
std::vector<char> environmentBlock;
Os2ProcessInfo processInfo;
Os2ThreadInfo threadInfo;
// The TZ of the starting environment, when it has one.
bool startZoneSet = false;
std::string startZone;
std::set<uint32_t> openSearches;
uint32_t nextSearchHandle = 2;

void packTime(time_t t, uint16_t* date, uint16_t* packed) {
  packFatDateTime(t, startZoneSet ? startZone.c_str() : nullptr, date, packed);
}

uint32_t allocatedSize(uint32_t size) {
  return (size + 4095u) & ~4095u;
}

uint32_t attributesOf(const HostEntry& entry) {
  uint32_t attributes = kFileNormal;
  if (entry.isDirectory) attributes |= kFileDirectory;
  if (entry.hidden) attributes |= kFileHidden;
  if (entry.readOnly) attributes |= kFileReadOnly;
  return attributes;
}

void fillStatus(const HostEntry& entry, Os2FileStatus* status) {
  uint16_t date = 0;
  uint16_t packed = 0;
  packTime(entry.modified, &date, &packed);
  status->creationDate = status->lastAccessDate = status->lastWriteDate = date;
  status->creationTime = status->lastAccessTime = status->lastWriteTime = packed;
  status->fileSize = entry.size;
  status->allocatedSize = allocatedSize(entry.size);
  status->attributes = attributesOf(entry);
}

// The error for a host path that does not exist: fileMissing when its
// directory exists, path not found when that is missing too.
Os2Result missingError(const std::string& hostPath, Os2Result fileMissing) {
  return parentDirectoryExists(hostPath) ? fileMissing : kErrorPathNotFound;
}

Os2Result errnoResult(int error, Os2Result otherwise) {
  return os2ErrorForErrno(error, otherwise);
}

bool matchesSearch(const HostEntry& entry, uint32_t searchAttribute) {
  uint32_t special = attributesOf(entry) & (kFileHidden | kFileSystem | kFileDirectory);
  return (special & ~searchAttribute) == 0;
}

// Splits a block of NUL-terminated texts, ended by an empty one.
std::vector<std::string> blockTexts(const char* block) {
  std::vector<std::string> texts;
  if (block == nullptr) return texts;
  for (const char* text = block; *text != '\0'; text += strlen(text) + 1) texts.push_back(text);
  return texts;
}

// The program's argument vector: the name, then the words of the argument
// string.
std::vector<std::string> argumentWords(const char* arguments, const char* program) {
  std::vector<std::string> words;
  if (arguments == nullptr) {
    words.push_back(program);
    return words;
  }
  words.push_back(arguments);
  const char* rest = arguments + strlen(arguments) + 1;
  std::string word;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (*p == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) result.push_back(&text[0]);
  result.push_back(nullptr);
  return result;
}

// Runs host with argv and envp and waits. Gives kNoError and the way it
// ended, or the error that kept it from starting.
Os2Result runAndWait(const std::string& host, std::vector<std::string> argv,
                     std::vector<std::string> envp, Os2ResultCodes* result) {
  std::vector<char*> argPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(envp);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return kErrorNotEnoughMemory;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return kErrorNotEnoughMemory;
  }
  if (child == 0) {
    close(report[0]);
    // The program starts with the default broken-pipe and file-size
    // dispositions, whatever this process does with the signals.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execve(host.c_str(), argPointers.data(), envPointers.data());
    int error = errno;
    writeWhole(report[1], &error, sizeof(error));
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof(error))) {
    return error == ENOEXEC ? kErrorBadExeFormat : errnoResult(error, kErrorBadExeFormat);
  }
  if (result != nullptr) {
    if (WIFEXITED(status)) {
      result->termination = kTerminationExit;
      result->result = static_cast<uint32_t>(WEXITSTATUS(status));
    } else {
      int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      result->termination =
          signal == SIGKILL || signal == SIGTERM ? kTerminationKilled : kTerminationTrap;
      result->result = static_cast<uint32_t>(signal);
    }
  }
  return kNoError;
}

// The drive letter's directory when KADE_DRIVE_X maps it.
bool driveMapped(uint32_t driveNumber) {
  if (driveNumber < 1 || driveNumber > 26) return false;
  std::string name = "KADE_DRIVE_";
  name += static_cast<char>('A' + driveNumber - 1);
  const char* value = getenv(name.c_str());
  return value != nullptr && *value != '\0';
}

}  // namespace

void startOs2Layer(int argc, char** argv, char** environment) {
  // A path that begins with a separator lies on the current drive.
  setRootedPathsOnTheCurrentDrive(true);
  std::string line = argc > 0 ? argv[0] : "";
  line += '\0';
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\0';
  commandLineBlock.assign(line.begin(), line.end());
  commandLineBlock.push_back('\0');

  environmentBlock.clear();
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (**entry == '\0') continue;
    environmentBlock.insert(environmentBlock.end(), *entry, *entry + strlen(*entry) + 1);
  }
  environmentBlock.push_back('\0');
  const char* zone = environmentBlockValue(environmentBlock.data(), "TZ");
  startZoneSet = zone != nullptr;
  startZone = zone != nullptr ? zone : "";

  processInfo = Os2ProcessInfo{};
  processInfo.processId = static_cast<uint32_t>(getpid());
  processInfo.parentId = static_cast<uint32_t>(getppid());
  processInfo.commandLine = commandLineBlock.data();
  processInfo.environment = environmentBlock.data();
  threadInfo = Os2ThreadInfo{};
  threadInfo.ordinal = 1;
}

extern "C" {

Os2Result DosOpen(const char* fileName, Os2Handle* handle, uint32_t* action, uint32_t /*size*/,
                  uint32_t /*attribute*/, uint32_t openFlags, uint32_t openMode,
                  void* /*extendedAttributes*/) {
  if (openFlags != (kOpenActionOpenIfExists | kOpenActionFailIfNew)) {
    return kErrorInvalidParameter;  // this layer creates and replaces nothing
  }
  int flags;
  switch (openMode & 0x7) {
    case kOpenAccessReadOnly:
      flags = O_RDONLY;
      break;
    case kOpenAccessWriteOnly:
      flags = O_WRONLY;
      break;
    case kOpenAccessReadWrite:
      flags = O_RDWR;
      break;
    default:
      return kErrorInvalidAccess;
  }
  uint32_t sharing = openMode & 0x70;
  if (sharing < kOpenShareDenyReadWrite || sharing > kOpenShareDenyNone) {
    return kErrorInvalidAccess;
  }
  std::string host;
  HostEntry entry;
  HostLookup found = lookupHostPath(fileName, true, &host, &entry);
  if (found == kHostPathUnmapped) return kErrorInvalidDrive;
  if (found == kHostPathMissing) return missingError(host, kErrorOpenFailed);
  bool denyWrites = sharing == kOpenShareDenyWrite || sharing == kOpenShareDenyReadWrite;
  int error = 0;
  int fd = openEmulatedFile(host, entry, flags, denyWrites, &error);
  if (fd < 0) return errnoResult(error, kErrorOpenFailed);
  *handle = static_cast<Os2Handle>(fd);
  if (action != nullptr) *action = kFileExisted;
  return kNoError;
}

Os2Result DosRead(Os2Handle handle, void* buffer, uint32_t count, uint32_t* actual) {
  ssize_t n;
  do {
    n = read(static_cast<int>(handle), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errnoResult(errno, kErrorReadFault);
  *actual = static_cast<uint32_t>(n);
  return kNoError;
}

Os2Result DosWrite(Os2Handle handle, const void* buffer, uint32_t count, uint32_t* actual) {
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(static_cast<int>(handle), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done > 0) break;
      return errnoResult(errno, kErrorWriteFault);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *actual = done;
  return kNoError;
}

Os2Result DosSetFilePtr(Os2Handle handle, int32_t distance, uint32_t origin,
                        uint32_t* newPosition) {
  int whence;
  switch (origin) {
    case kFileBegin:
      whence = SEEK_SET;
      break;
    case kFileCurrent:
      whence = SEEK_CUR;
      break;
    case kFileEnd:
      whence = SEEK_END;
      break;
    default:
      return kErrorInvalidFunction;
  }
  off_t position = lseek(static_cast<int>(handle), distance, whence);
  if (position < 0)
    return errno == EINVAL ? kErrorNegativeSeek : errnoResult(errno, kErrorGenFailure);
  if (newPosition != nullptr) *newPosition = static_cast<uint32_t>(position);
  return kNoError;
}

Os2Result DosClose(Os2Handle handle) {
  if (close(static_cast<int>(handle)) != 0) return errnoResult(errno, kErrorInvalidHandle);
  return kNoError;
}

Os2Result DosResetBuffer(Os2Handle handle) {
  if (fsync(static_cast<int>(handle)) != 0) return errnoResult(errno, kErrorInvalidHandle);
  return kNoError;
}

Os2Result DosQueryFileInfo(Os2Handle handle, uint32_t level, void* info, uint32_t infoSize) {
  if (level != kInfoLevelStandard) return kErrorInvalidLevel;
  if (infoSize < sizeof(Os2FileStatus)) return kErrorBufferOverflow;
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) return errnoResult(errno, kErrorInvalidHandle);
  // The standard level's 32-bit size cannot hold a file of 4 GiB or more.
  if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return kErrorBufferOverflow;
  HostEntry entry{};
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  entry.size = static_cast<uint32_t>(st.st_size);
  entry.modified = st.st_mtime;
  fillStatus(entry, static_cast<Os2FileStatus*>(info));
  return kNoError;
}

Os2Result DosQueryPathInfo(const char* path, uint32_t level, void* info, uint32_t infoSize) {
  if (level != kInfoLevelStandard) return kErrorInvalidLevel;
  if (infoSize < sizeof(Os2FileStatus)) return kErrorBufferOverflow;
  std::string host;
  HostEntry entry;
  HostLookup found = lookupHostPath(path, true, &host, &entry);
  if (found == kHostPathUnmapped) return kErrorInvalidDrive;
  if (found == kHostPathMissing) return missingError(host, kErrorFileNotFound);
  fillStatus(entry, static_cast<Os2FileStatus*>(info));
  return kNoError;
}

Os2Result DosFindFirst(const char* pattern, uint32_t* searchHandle, uint32_t attribute,
                       void* result, uint32_t resultSize, uint32_t* count, uint32_t level) {
  if (level != kInfoLevelStandard) return kErrorInvalidLevel;
  if (resultSize < sizeof(Os2FindBuffer)) return kErrorBufferOverflow;
  if (*count == 0) return kErrorInvalidParameter;
  std::string host;
  HostEntry named;
  HostLookup lookup = lookupHostPath(pattern, true, &host, &named);
  if (lookup == kHostPathUnmapped) return kErrorInvalidDrive;
  size_t slash = host.rfind('/');
  std::string directory = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
  std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
  if (last.empty()) return kErrorPathNotFound;

  std::vector<std::string> candidates;
  bool wild = last.find_first_of("*?") != std::string::npos;
  if (!wild) {
    if (lookup == kHostPathFound) candidates.push_back(last);
  } else {
    if (!matchingNames(directory, last.c_str(), &candidates)) return kErrorPathNotFound;
  }
  for (const std::string& name : candidates) {
    HostEntry entry;
    std::string full = directory;
    if (full != "/") full += '/';
    full += name;
    if (!wild) {
      entry = named;
    } else if (!statHostEntry(full, &entry)) {
      continue;
    }
    if (name.size() > kMaxNameLength) continue;
    if (!matchesSearch(entry, attribute)) continue;
    Os2FileStatus status;
    fillStatus(entry, &status);
    Os2FindBuffer* found = static_cast<Os2FindBuffer*>(result);
    *found = Os2FindBuffer{};
    found->creationDate = status.creationDate;
    found->creationTime = status.creationTime;
    found->lastAccessDate = status.lastAccessDate;
    found->lastAccessTime = status.lastAccessTime;
    found->lastWriteDate = status.lastWriteDate;
    found->lastWriteTime = status.lastWriteTime;
    found->fileSize = status.fileSize;
    found->allocatedSize = status.allocatedSize;
    found->attributes = status.attributes;
    found->nameLength = static_cast<uint8_t>(name.size());
    memcpy(found->name, name.c_str(), name.size() + 1);
    if (*searchHandle == kSearchHandleCreate) *searchHandle = nextSearchHandle++;
    openSearches.insert(*searchHandle);
    *count = 1;
    return kNoError;
  }
  *count = 0;
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  return kErrorNoMoreFiles;
}

Os2Result DosFindClose(uint32_t searchHandle) {
  return openSearches.erase(searchHandle) == 1 ? kNoError : kErrorInvalidHandle;
}

Os2Result DosDelete(const char* path) {
  std::string host;
  HostEntry entry;
  HostLookup found = lookupHostPath(path, true, &host, &entry);
  if (found == kHostPathUnmapped) return kErrorInvalidDrive;
  if (found == kHostPathMissing) return missingError(host, kErrorFileNotFound);
  int error = eraseEmulatedFile(host, entry);
  return error == 0 ? kNoError : errnoResult(error, kErrorAccessDenied);
}

Os2Result DosExecPgm(char* failName, int32_t failNameSize, uint32_t flags, const char* arguments,
                     const char* environment, Os2ResultCodes* result, const char* program) {
  if (flags != kExecSynchronous) return kErrorInvalidFunction;
  auto reportFailure = [&](Os2Result error) {
    if (failName != nullptr && failNameSize > 0) {
      size_t n = std::min(strlen(program), static_cast<size_t>(failNameSize - 1));
      memcpy(failName, program, n);
      failName[n] = '\0';
    }
    return error;
  };
  std::string host;
  if (!resolveHostPath(program, &host)) return reportFailure(kErrorInvalidDrive);
  HostEntry entry;
  if (!statHostEntry(host, &entry)) return reportFailure(missingError(host, kErrorFileNotFound));
  if (!entry.isRegular) return reportFailure(kErrorAccessDenied);
  const char* env = environment != nullptr ? environment : processInfo.environment;
  Os2Result started = runAndWait(host, argumentWords(arguments, program), blockTexts(env), result);
  return started == kNoError ? kNoError : reportFailure(started);
}

Os2Result DosSleep(uint32_t milliseconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  return kNoError;
}

void DosExit(uint32_t /*action*/, uint32_t result) {
  // One thread: ending it ends the process as well.
  exit(static_cast<int>(result & 0xFF));
}

Os2Result DosQueryCurrentDisk(uint32_t* driveNumber, uint32_t* logicalDrives) {
  std::string current;
  if (!dosFormCurrentDirectory(&current)) return kErrorNotReady;
  *driveNumber = static_cast<uint32_t>(current[0] - 'A' + 1);
  if (logicalDrives != nullptr) {
    *logicalDrives = 0;
    for (uint32_t drive = 1; drive <= 26; ++drive) {
      if (driveMapped(drive)) *logicalDrives |= 1u << (drive - 1);
    }
  }
  return kNoError;
}

Os2Result DosQueryCurrentDir(uint32_t driveNumber, char* buffer, uint32_t* bufferLength) {
  std::string current;
  std::string below;
  bool have = dosFormCurrentDirectory(&current);
  uint32_t currentDrive = have ? static_cast<uint32_t>(current[0] - 'A' + 1) : 0;
  if (driveNumber == 0 || driveNumber == currentDrive) {
    if (!have) return kErrorNotReady;
    below = current.substr(3);  // past "X:\"
  } else if (!driveMapped(driveNumber)) {
    return kErrorInvalidDrive;  // another mapped drive stands at its root
  }
  uint32_t needed = static_cast<uint32_t>(below.size() + 1);
  if (*bufferLength < needed) {
    *bufferLength = needed;
    return kErrorBufferOverflow;
  }
  memcpy(buffer, below.c_str(), needed);
  *bufferLength = needed;
  return kNoError;
}

Os2Result DosAllocMem(void** base, uint32_t size, uint32_t /*flags*/) {
  if (size == 0) return kErrorInvalidParameter;
  void* block = calloc(1, size);
  if (block == nullptr) return kErrorNotEnoughMemory;
  *base = block;
  return kNoError;
}

Os2Result DosFreeMem(void* base) {
  if (base == nullptr) return kErrorInvalidAddress;
  free(base);
  return kNoError;
}

Os2Result DosGetInfoBlocks(Os2ThreadInfo** thread, Os2ProcessInfo** process) {
  if (thread != nullptr) *thread = &threadInfo;
  if (process != nullptr) *process = &processInfo;
  return kNoError;
}

Os2Result DosQueryHType(Os2Handle handle, uint32_t* type, uint32_t* deviceAttribute) {
  int fd = static_cast<int>(handle);
  struct stat st;
  if (fstat(fd, &st) != 0) return errnoResult(errno, kErrorInvalidHandle);
  uint32_t attribute = 0;
  if (S_ISCHR(st.st_mode)) {
    *type = kHandleTypeDevice;
    if (isatty(fd)) attribute = 0x0003;  // console input and output
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    *type = kHandleTypePipe;
  } else {
    *type = kHandleTypeFile;
  }
  if (deviceAttribute != nullptr) *deviceAttribute = attribute;
  return kNoError;
}

}  // extern "C"
