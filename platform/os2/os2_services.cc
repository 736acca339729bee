// The operating-system services of the OS/2 build, over the kernel calls of
// platform/os2/os2_api.h and nothing else.
#include <stddef.h>
#include <stdint.h>

#include "platform/crlf_console.h"
#include "platform/environment_block.h"
#include "platform/os2/os2_api.h"
#include "platform/program_search.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// ---- Console.

const uint16_t kConsoleBufferSize = 512;
const Os2Handle kStandardOutput = 1;

char consoleBuffer[kConsoleBufferSize];

bool consoleIsDevice() {
  uint32_t type = kHandleTypeFile;
  uint32_t attribute = 0;
  return DosQueryHType(kStandardOutput, &type, &attribute) == kNoError &&
         (type & 0xFF) == kHandleTypeDevice;
}

void writeConsoleBytes(const char* bytes, uint16_t length) {
  uint16_t done = 0;
  while (done < length) {
    uint32_t written = 0;
    if (DosWrite(kStandardOutput, bytes + done, length - done, &written) != kNoError ||
        written == 0) {
      break;  // output errors are ignored
    }
    done = static_cast<uint16_t>(done + written);
  }
}

CrLfConsole console = {consoleBuffer, kConsoleBufferSize, consoleIsDevice, writeConsoleBytes, 0, 0};

// ---- Environment.

// Blocks made by setEnvironmentValue. Each begins with a pointer to the one
// made before it; the environment texts follow. None is ever released, so a
// value handed out earlier stays readable for the whole run.
struct OwnedEnvironment {
  OwnedEnvironment* previous;
};
OwnedEnvironment* ownedEnvironments = nullptr;

// The program's environment: the block that the process information block
// names at start, until setEnvironmentValue makes one of the program's own.
// The information block itself is never written (it is the system's), and a
// started program is handed this block explicitly.
const char* programEnvironment = nullptr;

const char* environment() {
  if (programEnvironment == nullptr) {
    Os2ThreadInfo* thread = nullptr;
    Os2ProcessInfo* process = nullptr;
    if (DosGetInfoBlocks(&thread, &process) == kNoError && process != nullptr) {
      programEnvironment = process->environment;
    }
  }
  return programEnvironment;
}

// ---- Program search.

const uint16_t kPathCapacity = 260;

bool isFile(const char* path) {
  Os2FileStatus status;
  return DosQueryPathInfo(path, kInfoLevelStandard, &status, sizeof(status)) == kNoError &&
         (status.attributes & kFileDirectory) == 0;
}

// A program being looked for, and where its path goes (kPathCapacity bytes).
struct ProgramLookup {
  const char* name;
  char* found;
};

bool tryProgramDirectory(void* context, const char* directory, uint16_t length) {
  ProgramLookup& lookup = *static_cast<ProgramLookup*>(context);
  return joinProgramPath(lookup.found, kPathCapacity, directory, length, lookup.name, '\\') &&
         isFile(lookup.found);
}

// Looks for name as it stands when it has a drive or directory part, else in
// the current directory, then along PATH; found holds the first path that
// names a file.
bool findProgram(const char* name, char* found) {
  ProgramLookup lookup = {name, found};
  if (hasDirectoryPart(name)) return tryProgramDirectory(&lookup, "", 0);
  ProgramSearch search = {';', false, tryProgramDirectory, &lookup};
  return searchProgramPath(search, getEnvironmentValue("PATH"));
}

}  // namespace

// ---- File primitives.

int16_t sysOpen(const char* path, uint8_t mode) {
  Os2Handle handle = 0;
  uint32_t action = 0;
  if (DosOpen(path, &handle, &action, 0, kFileNormal,
              kOpenActionOpenIfExists | kOpenActionFailIfNew, mode, nullptr) != kNoError) {
    return -1;
  }
  if (handle <= 2 || handle > 0x7FFF) {
    DosClose(handle);
    return -1;
  }
  return static_cast<int16_t>(handle);
}

// DosSetFilePtr moves by a signed distance: an offset of 2 GiB or more is
// reached from the largest positive one.
bool sysSeek(int16_t handle, uint32_t offset) {
  const uint32_t kLargestDistance = 0x7FFFFFFFu;
  Os2Handle file = static_cast<Os2Handle>(handle);
  uint32_t position = 0;
  uint32_t first = offset > kLargestDistance ? kLargestDistance : offset;
  if (DosSetFilePtr(file, static_cast<int32_t>(first), kFileBegin, &position) != kNoError) {
    return false;
  }
  if (offset == first) return true;
  return DosSetFilePtr(file, static_cast<int32_t>(offset - first), kFileCurrent, &position) ==
             kNoError &&
         position == offset;
}

uint16_t sysRead(int16_t handle, void* buffer, uint16_t count) {
  uint32_t actual = 0;
  if (DosRead(static_cast<Os2Handle>(handle), buffer, count, &actual) != kNoError) return 0xFFFF;
  return static_cast<uint16_t>(actual);
}

uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count) {
  uint32_t actual = 0;
  if (DosWrite(static_cast<Os2Handle>(handle), buffer, count, &actual) != kNoError) return 0xFFFF;
  return static_cast<uint16_t>(actual);
}

bool sysFileLength(int16_t handle, uint32_t* length) {
  Os2FileStatus status;
  if (DosQueryFileInfo(static_cast<Os2Handle>(handle), kInfoLevelStandard, &status,
                       sizeof(status)) != kNoError) {
    return false;
  }
  *length = status.fileSize;
  return true;
}

bool sysCommit(int16_t handle) {
  return DosResetBuffer(static_cast<Os2Handle>(handle)) == kNoError;
}

int16_t sysClose(int16_t handle) {
  return DosClose(static_cast<Os2Handle>(handle)) == kNoError ? 0 : -1;
}

bool sysBeginUpdates(int16_t, const char*) {
  return true;
}

bool sysPrepareUpdate(int16_t, uint32_t, const uint8_t*, const uint8_t*) {
  return true;
}

// ---- Files and directories.

// A device name is never a file, though OS/2 answers it in every directory.
bool fileExists(const char* path) {
  if (namesDevice(path)) return false;
  Os2FileStatus status;
  return DosQueryPathInfo(path, kInfoLevelStandard, &status, sizeof(status)) == kNoError;
}

bool findFileInfo(const char* path, FileInfo* info) {
  Os2FindBuffer found;
  uint32_t search = kSearchHandleCreate;
  uint32_t count = 1;
  if (namesDevice(path)) return false;
  if (DosFindFirst(path, &search, kFileNormal, &found, sizeof(found), &count, kInfoLevelStandard) !=
      kNoError) {
    return false;
  }
  DosFindClose(search);
  if (count == 0) return false;
  info->size = found.fileSize;
  info->date = found.lastWriteDate;
  info->time = found.lastWriteTime;
  return true;
}

DeleteOutcome deleteFile(const char* path) {
  if (namesDevice(path)) return kDeleteFailed;
  switch (DosDelete(path)) {
    case kNoError:
      return kDeleteDone;
    case kErrorAccessDenied:
    case kErrorInvalidAccess:
    case kErrorCurrentDirectory:
    case kErrorSharingViolation:
    case kErrorLockViolation:
    case kErrorNetworkAccessDenied:
    case kErrorNotLocked:
    case kErrorLockFailed:
      return kDeleteAccessDenied;
    default:
      return kDeleteFailed;
  }
}

// ---- Processes.

void runProgram(const ProgramStart* request) {
  char program[kPathCapacity];
  if (!findProgram(request->name, program)) return;

  // The name, NUL, the four argument texts joined by one blank each, NUL, NUL.
  char arguments[kPathCapacity];
  uint16_t used = 0;
  uint16_t nameSize = textLength(request->arg0);
  if (nameSize + 1 > kPathCapacity) return;
  copyBytes(arguments, request->arg0, nameSize + 1u);
  used = static_cast<uint16_t>(nameSize + 1);
  for (uint16_t i = 0; i < 4; ++i) {
    const char* text = request->args[i] != nullptr ? request->args[i] : "";
    uint16_t length = textLength(text);
    if (used + length + 3 > kPathCapacity) return;
    if (i > 0) arguments[used++] = ' ';
    copyBytes(arguments + used, text, length);
    used = static_cast<uint16_t>(used + length);
  }
  arguments[used++] = '\0';
  arguments[used++] = '\0';

  consoleFlush();
  char failName[kPathCapacity];
  Os2ResultCodes codes = {0, 0};
  if (DosExecPgm(failName, static_cast<int32_t>(sizeof(failName)), kExecSynchronous, arguments,
                 environment(), &codes, program) != kNoError) {
    return;
  }
  DosExit(kExitProcess, 0);
}

void sleepSeconds(uint16_t seconds) {
  DosSleep(static_cast<uint32_t>(seconds) * 1000u);
}

const char* getEnvironmentValue(const char* name) {
  return environmentBlockValue(environment(), name);
}

void setEnvironmentValue(const char* entry) {
  uint16_t length = entryNameLength(entry);
  if (entry[length] != '=') return;
  const char* old = environment();
  uint32_t size = environmentBlockSizeWith(old, entry);
  void* block = nullptr;
  if (DosAllocMem(&block, sizeof(OwnedEnvironment) + size, kPageRead | kPageWrite | kPageCommit) !=
      kNoError) {
    return;
  }
  OwnedEnvironment* owned = static_cast<OwnedEnvironment*>(block);
  owned->previous = ownedEnvironments;
  ownedEnvironments = owned;
  char* text = reinterpret_cast<char*>(owned + 1);
  writeEnvironmentBlockWith(old, entry, text);
  programEnvironment = text;
}

// File times come from the kernel already packed; OS/2 converts none of
// them by TZ.
void applyTimeZone() {}

void currentDirectory(char* buffer) {
  uint32_t drive = 0;
  uint32_t drives = 0;
  if (DosQueryCurrentDisk(&drive, &drives) != kNoError || drive < 1 || drive > 26) return;
  char path[kCurrentDirectorySize];
  path[0] = static_cast<char>('A' + drive - 1);
  path[1] = ':';
  path[2] = '\\';
  // Room for 60 characters below the root and the terminator: a path of 64
  // characters or more overflows it and is not delivered.
  uint32_t room = kCurrentDirectorySize - 3;
  // Asked for the current drive by its own number, as OS/2 answers drive 0.
  if (DosQueryCurrentDir(drive, path + 3, &room) != kNoError) return;
  path[kCurrentDirectorySize - 1] = '\0';
  copyString(buffer, path);
}

// ---- Console and process end.

void consoleWrite(const char* bytes, uint16_t length) {
  crlfConsoleWrite(&console, bytes, length);
}

void consoleFlush() {
  crlfConsoleFlush(&console);
}

void exitProcess(uint8_t code) {
  consoleFlush();
  DosExit(kExitProcess, code);
}

// The target has no channel for operator notes beside the console text.
void writeDiagnostic(const char* /*text*/) {}

// ---- Memory.
//
// Every DosAllocMem commits at least a page (a 64 KB object on later OS/2
// versions) of a 512 MB address space, so the blocks of the logic are handed
// out from regions of at least kRegionSize bytes, taken by one call each. A
// block is its header and its bytes, in whole units of kUnit; released
// blocks go back to their region's list of free stretches, kept in address
// order and joined with their neighbours, and are taken again by the first
// stretch that holds a request. A region that is wholly free again is given
// back, unless it is the only one.

namespace {

const uint32_t kRegionSize = 1024u * 1024u;
const uint32_t kUnit = 16;

struct FreeStretch {
  uint32_t size;  // in bytes, header included; a multiple of kUnit
  FreeStretch* next;
};

struct BlockHeader {
  uint32_t size;       // as in FreeStretch
  uint32_t unused[3];  // keeps the block's bytes at a 16-byte boundary
};

struct Region {
  Region* next;
  uint32_t size;  // the stretch after the header
  FreeStretch* free;
  uint32_t unused;
};

Region* regions = nullptr;

char* regionStart(Region* region) {
  return reinterpret_cast<char*>(region + 1);
}

// Puts the stretch at start back into region's list, joined with the
// stretches that touch it.
void addFreeStretch(Region* region, void* start, uint32_t size) {
  FreeStretch* stretch = static_cast<FreeStretch*>(start);
  stretch->size = size;
  FreeStretch* before = nullptr;
  FreeStretch* after = region->free;
  while (after != nullptr && after < stretch) {
    before = after;
    after = after->next;
  }
  stretch->next = after;
  if (after != nullptr &&
      reinterpret_cast<char*>(stretch) + stretch->size == reinterpret_cast<char*>(after)) {
    stretch->size += after->size;
    stretch->next = after->next;
  }
  if (before == nullptr) {
    region->free = stretch;
  } else if (reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(stretch)) {
    before->size += stretch->size;
    before->next = stretch->next;
  } else {
    before->next = stretch;
  }
}

Region* addRegion(uint32_t needed) {
  uint32_t size = needed + sizeof(Region) > kRegionSize ? needed + sizeof(Region) : kRegionSize;
  void* memory = nullptr;
  if (DosAllocMem(&memory, size, kPageRead | kPageWrite | kPageCommit) != kNoError) return nullptr;
  Region* region = static_cast<Region*>(memory);
  region->size = size - sizeof(Region);
  region->free = nullptr;
  region->next = regions;
  regions = region;
  addFreeStretch(region, regionStart(region), region->size);
  return region;
}

void* takeFrom(Region* region, uint32_t needed) {
  FreeStretch* before = nullptr;
  for (FreeStretch* stretch = region->free; stretch != nullptr; stretch = stretch->next) {
    if (stretch->size >= needed) {
      uint32_t rest = stretch->size - needed;
      FreeStretch* next = stretch->next;
      if (rest >= sizeof(BlockHeader) + kUnit) {
        FreeStretch* left =
            reinterpret_cast<FreeStretch*>(reinterpret_cast<char*>(stretch) + needed);
        left->size = rest;
        left->next = next;
        next = left;
      } else {
        needed = stretch->size;
      }
      if (before == nullptr) {
        region->free = next;
      } else {
        before->next = next;
      }
      BlockHeader* header = reinterpret_cast<BlockHeader*>(stretch);
      header->size = needed;
      void* block = header + 1;
      fillBytes(block, 0, needed - sizeof(BlockHeader));
      return block;
    }
    before = stretch;
  }
  return nullptr;
}

}  // namespace

void* allocateZeroed(uint32_t size) {
  if (size > 0x7FFFFFFFu) return nullptr;
  uint32_t needed = (size + sizeof(BlockHeader) + kUnit - 1) & ~(kUnit - 1);
  for (Region* region = regions; region != nullptr; region = region->next) {
    void* block = takeFrom(region, needed);
    if (block != nullptr) return block;
  }
  Region* region = addRegion(needed);
  return region != nullptr ? takeFrom(region, needed) : nullptr;
}

void releaseBlock(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  char* at = reinterpret_cast<char*>(header);
  Region* before = nullptr;
  for (Region* region = regions; region != nullptr; before = region, region = region->next) {
    if (at < regionStart(region) || at >= regionStart(region) + region->size) continue;
    addFreeStretch(region, header, header->size);
    bool wholeRegionFree = region->free->size == region->size;
    if (wholeRegionFree && (before != nullptr || region->next != nullptr)) {
      if (before == nullptr) {
        regions = region->next;
      } else {
        before->next = region->next;
      }
      DosFreeMem(region);
    }
    return;
  }
}

// ---- What differs between the builds.

const char* platformTag() {
  return "[OS/2]";
}
const char* programShortName() {
  return "KADE";
}
void platformStartup() {}
char joinSeparator() {
  return '\\';
}
