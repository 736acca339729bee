// The OS/2 kernel calls that the OS/2 services use, declared here from what
// the services need of them: files, the directory search, processes, the
// timer, memory and the process's information block. Freestanding: the
// services include it on the target; on this host platform/emulation/os2_emulation.cc
// carries the calls out.
//
// Every call gives 0 (kNoError) on success or one of the error numbers below.
#ifndef KADE_PLATFORM_OS2_OS2_API_H_
#define KADE_PLATFORM_OS2_OS2_API_H_

#include <stdint.h>

typedef uint32_t Os2Result;  // 0, or an error number
typedef uint32_t Os2Handle;  // a file handle: 0, 1 and 2 are the standard handles

// ---- Error numbers.

const Os2Result kNoError = 0;
const Os2Result kErrorInvalidFunction = 1;
const Os2Result kErrorFileNotFound = 2;
const Os2Result kErrorPathNotFound = 3;
const Os2Result kErrorTooManyOpenFiles = 4;
const Os2Result kErrorAccessDenied = 5;
const Os2Result kErrorInvalidHandle = 6;
const Os2Result kErrorNotEnoughMemory = 8;
const Os2Result kErrorInvalidAccess = 12;
const Os2Result kErrorInvalidDrive = 15;
const Os2Result kErrorCurrentDirectory = 16;
const Os2Result kErrorNoMoreFiles = 18;
const Os2Result kErrorNotReady = 21;
const Os2Result kErrorWriteFault = 29;
const Os2Result kErrorReadFault = 30;
const Os2Result kErrorGenFailure = 31;
const Os2Result kErrorSharingViolation = 32;
const Os2Result kErrorLockViolation = 33;
const Os2Result kErrorNetworkAccessDenied = 65;
const Os2Result kErrorInvalidParameter = 87;
const Os2Result kErrorOpenFailed = 110;
const Os2Result kErrorBufferOverflow = 111;
const Os2Result kErrorDiskFull = 112;
const Os2Result kErrorInvalidLevel = 124;
const Os2Result kErrorNegativeSeek = 131;
const Os2Result kErrorNotLocked = 158;
const Os2Result kErrorLockFailed = 167;
const Os2Result kErrorBadExeFormat = 193;
const Os2Result kErrorInvalidAddress = 487;

// ---- Files.

// Open action (DosOpen openFlags): the low nibble says what to do when the
// file exists, the high nibble when it does not.
const uint32_t kOpenActionFailIfNew = 0x0000;
const uint32_t kOpenActionOpenIfExists = 0x0001;
// What DosOpen did (*action).
const uint32_t kFileExisted = 1;

// Open mode word: access in bits 0-2, sharing in bits 4-6.
const uint32_t kOpenAccessReadOnly = 0x0000;
const uint32_t kOpenAccessWriteOnly = 0x0001;
const uint32_t kOpenAccessReadWrite = 0x0002;
const uint32_t kOpenShareDenyReadWrite = 0x0010;
const uint32_t kOpenShareDenyWrite = 0x0020;
const uint32_t kOpenShareDenyRead = 0x0030;
const uint32_t kOpenShareDenyNone = 0x0040;
// The two modes of the database files: 40h read, deny none; 22h read and
// write, deny write.
const uint32_t kOpenModeReadDenyNone = kOpenShareDenyNone | kOpenAccessReadOnly;
const uint32_t kOpenModeReadWriteDenyWrite = kOpenShareDenyWrite | kOpenAccessReadWrite;

// File attributes (the attribute word of the information levels, and the
// search attribute of DosFindFirst).
const uint32_t kFileNormal = 0x0000;
const uint32_t kFileReadOnly = 0x0001;
const uint32_t kFileHidden = 0x0002;
const uint32_t kFileSystem = 0x0004;
const uint32_t kFileDirectory = 0x0010;
const uint32_t kFileArchived = 0x0020;

// Origins of DosSetFilePtr.
const uint32_t kFileBegin = 0;
const uint32_t kFileCurrent = 1;
const uint32_t kFileEnd = 2;

// The standard information level of DosQueryFileInfo, DosQueryPathInfo and
// DosFindFirst.
const uint32_t kInfoLevelStandard = 1;

// Dates and times are the packed FAT words: date bits 15-9 year - 1980, 8-5
// month, 4-0 day; time bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
struct Os2FileStatus {  // standard level of DosQueryFileInfo / DosQueryPathInfo
  uint16_t creationDate;
  uint16_t creationTime;
  uint16_t lastAccessDate;
  uint16_t lastAccessTime;
  uint16_t lastWriteDate;
  uint16_t lastWriteTime;
  uint32_t fileSize;
  uint32_t allocatedSize;
  uint32_t attributes;
};

const uint32_t kMaxNameLength = 255;  // one path component

struct Os2FindBuffer {       // standard level of DosFindFirst, one entry
  uint32_t nextEntryOffset;  // 0: the last entry of the buffer
  uint16_t creationDate;
  uint16_t creationTime;
  uint16_t lastAccessDate;
  uint16_t lastAccessTime;
  uint16_t lastWriteDate;
  uint16_t lastWriteTime;
  uint32_t fileSize;
  uint32_t allocatedSize;
  uint32_t attributes;
  uint8_t nameLength;
  char name[kMaxNameLength + 1];
};

// Directory search handles.
const uint32_t kSearchHandleSystem = 0x0001;
const uint32_t kSearchHandleCreate = 0xFFFFFFFF;  // asks DosFindFirst for a new handle

// ---- Processes.

// DosExecPgm execution flags.
const uint32_t kExecSynchronous = 0;

// How a synchronously started program ended.
const uint32_t kTerminationExit = 0;       // it ended itself; result is its exit code
const uint32_t kTerminationHardError = 1;  // ended by a hard error
const uint32_t kTerminationTrap = 2;       // ended by a trap (result: the trap number)
const uint32_t kTerminationKilled = 3;     // killed by another process

struct Os2ResultCodes {
  uint32_t termination;
  uint32_t result;
};

// DosExit actions.
const uint32_t kExitThread = 0;
const uint32_t kExitProcess = 1;

// The process information block. The command line and the environment are
// blocks of NUL-terminated texts: the command line holds the program name
// and the argument string; the environment holds NAME=value entries and ends
// with an empty text. A program may point environment at a block of its own;
// the file times that the file calls deliver follow the TZ entry of the block
// that environment points to when the call is made.
struct Os2ProcessInfo {
  uint32_t processId;
  uint32_t parentId;
  uint32_t moduleHandle;
  char* commandLine;
  char* environment;
  uint32_t status;
  uint32_t type;
};

struct Os2ThreadInfo {
  void* exceptionChain;
  void* stackBase;
  void* stackLimit;
  void* systemInfo;
  uint32_t version;
  uint32_t ordinal;
};

// ---- Memory.

const uint32_t kPageRead = 0x0001;
const uint32_t kPageWrite = 0x0002;
const uint32_t kPageCommit = 0x0010;

// ---- Handle types (DosQueryHType, low byte of *type).

const uint32_t kHandleTypeFile = 0;
const uint32_t kHandleTypeDevice = 1;
const uint32_t kHandleTypePipe = 2;

extern "C" {

// Opens fileName. size and attribute only matter for a created file;
// extendedAttributes may be null. On success *handle and *action are set.
Os2Result DosOpen(const char* fileName, Os2Handle* handle, uint32_t* action, uint32_t size,
                  uint32_t attribute, uint32_t openFlags, uint32_t openMode,
                  void* extendedAttributes);
// Reads up to count bytes at the current position; *actual bytes were read
// (fewer at the end of the file).
Os2Result DosRead(Os2Handle handle, void* buffer, uint32_t count, uint32_t* actual);
// Writes count bytes at the current position; *actual bytes were written.
Os2Result DosWrite(Os2Handle handle, const void* buffer, uint32_t count, uint32_t* actual);
// Moves the position by distance from origin (kFileBegin, ...); *newPosition
// receives the new position.
Os2Result DosSetFilePtr(Os2Handle handle, int32_t distance, uint32_t origin, uint32_t* newPosition);
Os2Result DosClose(Os2Handle handle);
// Writes the file's buffers and its directory entry out to the disk.
Os2Result DosResetBuffer(Os2Handle handle);

// Fills an Os2FileStatus (level kInfoLevelStandard, infoSize at least its
// size) for an open file, or for the file or directory at path.
Os2Result DosQueryFileInfo(Os2Handle handle, uint32_t level, void* info, uint32_t infoSize);
Os2Result DosQueryPathInfo(const char* path, uint32_t level, void* info, uint32_t infoSize);

// Searches for the first entry matching pattern (the last component may hold *
// and ?). Entries with the hidden, system or directory attribute are found
// only when attribute holds that bit; read-only and archived ones always.
// *searchHandle: kSearchHandleCreate asks for a new handle; *count: entries
// wanted, then found. Fills Os2FindBuffer entries (level kInfoLevelStandard).
Os2Result DosFindFirst(const char* pattern, uint32_t* searchHandle, uint32_t attribute,
                       void* result, uint32_t resultSize, uint32_t* count, uint32_t level);
Os2Result DosFindClose(uint32_t searchHandle);

Os2Result DosDelete(const char* path);

// Starts program. arguments: the program name, NUL, the argument string, NUL,
// NUL. environment: NAME=value entries, each ended by NUL, and a final NUL;
// null gives the program this process's environment. With kExecSynchronous
// the call waits for the program and fills *result. When the program cannot
// be started, failName (failNameSize bytes) receives the name of what failed.
Os2Result DosExecPgm(char* failName, int32_t failNameSize, uint32_t flags, const char* arguments,
                     const char* environment, Os2ResultCodes* result, const char* program);

// Gives up the processor for at least milliseconds.
Os2Result DosSleep(uint32_t milliseconds);

// Ends the thread or (kExitProcess) the whole process with result as its
// exit code. Open files are closed; nothing else is written.
[[noreturn]] void DosExit(uint32_t action, uint32_t result);

// The current drive (1 = A, 2 = B, ...) and a bit map of the drives present
// (bit 0 = A).
Os2Result DosQueryCurrentDisk(uint32_t* driveNumber, uint32_t* logicalDrives);
// The current directory of drive (0: the current drive) below its root,
// without drive and leading "\" ("" for the root), NUL-terminated.
// *bufferLength: the buffer's size; on kErrorBufferOverflow it receives the
// size needed.
Os2Result DosQueryCurrentDir(uint32_t driveNumber, char* buffer, uint32_t* bufferLength);

// Allocates size bytes (flags kPageRead | kPageWrite | kPageCommit);
// committed memory comes zero-filled.
Os2Result DosAllocMem(void** base, uint32_t size, uint32_t flags);
Os2Result DosFreeMem(void* base);

// Gives the thread's and the process's information blocks; either pointer
// may be null.
Os2Result DosGetInfoBlocks(Os2ThreadInfo** thread, Os2ProcessInfo** process);

// What a handle stands for: kHandleTypeFile, kHandleTypeDevice or
// kHandleTypePipe in the low byte of *type; *deviceAttribute for a device.
Os2Result DosQueryHType(Os2Handle handle, uint32_t* type, uint32_t* deviceAttribute);

}  // extern "C"

#endif  // KADE_PLATFORM_OS2_OS2_API_H_
