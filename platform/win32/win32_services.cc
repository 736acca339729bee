// The operating-system services of kade.exe, over the Win32 API. Windows is
// the host closest to the program's own targets: drive letters and "\" paths
// are native, the file system compares names ignoring case, and CreateFile
// has the share modes that the two open modes ask for. Paths from the logic
// go to the system unchanged.
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "platform/crlf_console.h"
#include "platform/fat_time.h"
#include "platform/program_search.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/time_zone.h"
#include "platform/win32/win32_listing.h"

namespace {

// ---- Console.

const uint16_t kConsoleBufferSize = 4096;
char consoleBuffer[kConsoleBufferSize];

HANDLE standardOutput() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

bool consoleIsCharacterDevice() {
  return GetFileType(standardOutput()) == FILE_TYPE_CHAR;
}

// Writes all of bytes to handle; output errors are ignored.
void writeAll(HANDLE handle, const char* bytes, DWORD length) {
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

void writeConsoleBytes(const char* bytes, uint16_t length) {
  writeAll(standardOutput(), bytes, length);
}

CrLfConsole console = {
    consoleBuffer, kConsoleBufferSize, consoleIsCharacterDevice, writeConsoleBytes, 0, 0};

// ---- Handles.

// The services' 16-bit handles stand for the slots of this table, from 3 on
// (the standard handles come first).
const int16_t kFirstHandle = 3;
const int kMaxOpenFiles = 32;

struct FileSlot {
  HANDLE handle;
  uint32_t position;  // where the next transfer happens
  bool used;
};
FileSlot openFiles[kMaxOpenFiles];

FileSlot* fileOf(int16_t handle) {
  int slot = handle - kFirstHandle;
  if (slot < 0 || slot >= kMaxOpenFiles || !openFiles[slot].used) return nullptr;
  return &openFiles[slot];
}

// ---- File times.

// The time zone of TZ when it is of the POSIX form (platform/time_zone.h);
// otherwise the file times follow Windows' own time zone.
TimeZoneRule timeZone = {};
bool timeZoneValid = false;
bool timeZoneApplied = false;

// The packed FAT date and time of a last-write time in local time.
void packFileTime(const FILETIME& written, uint16_t* date, uint16_t* time) {
  if (!timeZoneApplied) applyTimeZone();
  if (!timeZoneValid) {
    SYSTEMTIME utc;
    SYSTEMTIME local;
    CivilTime t = {};
    if (!FileTimeToSystemTime(&written, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      t.year = 1979;  // not convertible: the first packed time
    } else {
      t = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    }
    packFatCivil(t, date, time);
    return;
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = written.dwLowDateTime;
  ticks.HighPart = written.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01 to seconds since 1970-01-01.
  int64_t seconds = static_cast<int64_t>(ticks.QuadPart / 10000000) - 11644473600LL;
  packFatCivil(civilFromSeconds(localSeconds(timeZone, seconds)), date, time);
}

// ---- Program search and start.

const DWORD kPathRoom = 32768;
char programPath[kPathRoom];
char commandLine[kPathRoom];

bool isOrdinaryFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// programPath = directory (length bytes; 0: the current directory) + "\" +
// name, when that is an ordinary file. A directory of PATH may be quoted.
bool tryDirectory(void* context, const char* directory, uint16_t length) {
  const char* name = static_cast<const char*>(context);
  char current[MAX_PATH + 1];
  if (length == 0) {
    DWORD currentLength = GetCurrentDirectoryA(sizeof(current), current);
    if (currentLength == 0 || currentLength >= sizeof(current)) return false;
    directory = current;
    length = static_cast<uint16_t>(currentLength);
  } else if (length >= 2 && directory[0] == '"' && directory[length - 1] == '"') {
    ++directory;
    length = static_cast<uint16_t>(length - 2);
    if (length == 0) return false;
  }
  return joinProgramPath(programPath, kPathRoom, directory, length, name, '\\') &&
         isOrdinaryFile(programPath);
}

// Finds the program for name: a name with a drive or directory part as it
// stands; else the current directory, then each entry of PATH split at ";".
bool findProgram(const char* name) {
  if (hasDirectoryPart(name)) {
    size_t length = strlen(name);
    if (length + 1 > kPathRoom) return false;
    memcpy(programPath, name, length + 1);
    return isOrdinaryFile(programPath);
  }
  ProgramSearch search = {';', false, tryDirectory, const_cast<char*>(name)};
  return searchProgramPath(search, getEnvironmentValue("PATH"));
}

// Appends text to the command line at *at, quoted by the rules that the C
// run times of Windows parse it with: a word without blanks, tabs or quotes
// as it stands; any other in quotes, with each quote escaped by a backslash
// and the backslashes before a quote (or before the closing quote) doubled.
bool appendQuoted(size_t* at, const char* text) {
  size_t length = strlen(text);
  bool plain = length > 0 && strpbrk(text, " \t\n\v\"") == nullptr;
  // At worst every byte doubles, plus the quotes, a blank and the terminator.
  if (*at + 2 * length + 4 > kPathRoom) return false;
  if (*at > 0) commandLine[(*at)++] = ' ';
  if (plain) {
    memcpy(commandLine + *at, text, length);
    *at += length;
    commandLine[*at] = '\0';
    return true;
  }
  commandLine[(*at)++] = '"';
  size_t backslashes = 0;
  for (const char* p = text;; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    size_t copies = (*p == '"' || *p == '\0') ? 2 * backslashes : backslashes;
    for (size_t i = 0; i < copies; ++i) commandLine[(*at)++] = '\\';
    backslashes = 0;
    if (*p == '\0') break;
    if (*p == '"') commandLine[(*at)++] = '\\';
    commandLine[(*at)++] = *p;
  }
  commandLine[(*at)++] = '"';
  commandLine[*at] = '\0';
  return true;
}

}  // namespace

// ---- File primitives.

int16_t sysOpen(const char* path, uint8_t mode) {
  DWORD access;
  DWORD share;
  if (mode == kOpenReadDenyNone) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (mode == kOpenReadWriteDenyWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
    share = FILE_SHARE_READ;
    // A read-only file is refused for writing, also where the system would
    // let its owner through (an administrator under Wine).
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return -1;
    }
  } else {
    return -1;
  }
  if (namesDevice(path)) return -1;
  int slot = 0;
  while (slot < kMaxOpenFiles && openFiles[slot].used) ++slot;
  if (slot == kMaxOpenFiles) return -1;
  // The handle may be inherited by a started program, as on the other targets.
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle =
      CreateFileA(path, access, share, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return -1;
  }
  openFiles[slot].handle = handle;
  openFiles[slot].position = 0;
  openFiles[slot].used = true;
  return static_cast<int16_t>(kFirstHandle + slot);
}

bool sysSeek(int16_t handle, uint32_t offset) {
  FileSlot* file = fileOf(handle);
  if (file == nullptr) return false;
  file->position = offset;
  return true;
}

uint16_t sysRead(int16_t handle, void* buffer, uint16_t count) {
  FileSlot* file = fileOf(handle);
  if (file == nullptr) return 0xFFFF;
  uint16_t total = 0;
  while (total < count) {
    OVERLAPPED at = {};
    at.Offset = file->position;
    DWORD got = 0;
    if (!ReadFile(file->handle, static_cast<char*>(buffer) + total, count - total, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return 0xFFFF;
    }
    if (got == 0) break;
    file->position += got;
    total = static_cast<uint16_t>(total + got);
  }
  return total;
}

uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count) {
  FileSlot* file = fileOf(handle);
  if (file == nullptr) return 0xFFFF;
  uint16_t total = 0;
  while (total < count) {
    OVERLAPPED at = {};
    at.Offset = file->position;
    DWORD written = 0;
    if (!WriteFile(file->handle, static_cast<const char*>(buffer) + total, count - total, &written,
                   &at)) {
      return 0xFFFF;
    }
    if (written == 0) break;
    file->position += written;
    total = static_cast<uint16_t>(total + written);
  }
  return total;
}

bool sysFileLength(int16_t handle, uint32_t* length) {
  FileSlot* file = fileOf(handle);
  LARGE_INTEGER size;
  if (file == nullptr || !GetFileSizeEx(file->handle, &size)) return false;
  if (size.QuadPart < 0 || size.QuadPart > 0xFFFFFFFFLL) return false;  // 4 GiB or more
  *length = static_cast<uint32_t>(size.QuadPart);
  return true;
}

// The companion tools and the undo journal stay with the Linux build.
bool sysBeginUpdates(int16_t /*handle*/, const char* /*markerPath*/) {
  return true;
}

bool sysPrepareUpdate(int16_t /*handle*/, uint32_t /*offset*/, const uint8_t* /*before*/,
                      const uint8_t* /*after*/) {
  return true;
}

// No forced flush: the writes are with the system, and the close reports
// what it meets.
bool sysCommit(int16_t handle) {
  return fileOf(handle) != nullptr;
}

int16_t sysClose(int16_t handle) {
  FileSlot* file = fileOf(handle);
  if (file == nullptr) return -1;
  file->used = false;
  return CloseHandle(file->handle) ? 0 : -1;
}

// ---- Files and directories.

// Lookups are answered from the kept listing of the path's directory where
// one can answer them (platform/win32/win32_listing.h), else by the system.

// A device name is never handed to Windows, which finds one in every
// directory: it is not a file.
bool fileExists(const char* path) {
  if (namesDevice(path)) return false;
  ListedEntry listed;
  ListedAnswer answer = lookUpListed(path, &listed);
  if (answer != kAskTheSystem) return answer == kListedFound;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

namespace {

const DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

void fillFileInfo(DWORD sizeHigh, DWORD sizeLow, const FILETIME& written, FileInfo* info) {
  info->size = sizeHigh != 0 ? 0xFFFFFFFF : sizeLow;
  packFileTime(written, &info->date, &info->time);
}

}  // namespace

bool findFileInfo(const char* path, FileInfo* info) {
  if (namesDevice(path)) return false;
  ListedEntry listed;
  ListedAnswer answer = lookUpListed(path, &listed);
  if (answer == kListedMissing) return false;
  if (answer == kListedFound) {
    if ((listed.attributes & kNotOrdinary) != 0) return false;
    fillFileInfo(listed.sizeHigh, listed.sizeLow, listed.lastWrite, info);
    return true;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool ordinary = (found.dwFileAttributes & kNotOrdinary) == 0;
  while (!ordinary && FindNextFileA(search, &found)) {
    ordinary = (found.dwFileAttributes & kNotOrdinary) == 0;
  }
  FindClose(search);
  if (!ordinary) return false;
  fillFileInfo(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime, info);
  return true;
}

// A name the listing does not hold is not asked for; one it holds is erased
// under its listed name, and leaves the listing once it is gone.
DeleteOutcome deleteFile(const char* path) {
  if (namesDevice(path)) return kDeleteFailed;
  ListedEntry listed;
  ListedAnswer answer = lookUpListed(path, &listed);
  if (answer == kListedMissing) return kDeleteFailed;
  const char* target = answer == kListedFound ? lastListedPath() : path;
  if (DeleteFileA(target)) {
    if (answer == kListedFound) forgetLastListed();
    return kDeleteDone;
  }
  DWORD error = GetLastError();
  if (answer == kListedFound && error == ERROR_FILE_NOT_FOUND) forgetLastListed();
  switch (error) {
    case ERROR_ACCESS_DENIED:          // 5, a read-only file or a directory
    case ERROR_INVALID_ACCESS:         // 12
    case ERROR_CURRENT_DIRECTORY:      // 16
    case ERROR_SHARING_VIOLATION:      // 32, open elsewhere
    case ERROR_LOCK_VIOLATION:         // 33
    case ERROR_NETWORK_ACCESS_DENIED:  // 65
      return kDeleteAccessDenied;
    default:
      return kDeleteFailed;
  }
}

// ---- Processes.

void runProgram(const ProgramStart* request) {
  if (!findProgram(request->name)) return;
  size_t at = 0;
  commandLine[0] = '\0';
  if (!appendQuoted(&at, request->arg0)) return;
  for (const char* arg : request->args) {
    if (arg == nullptr || *arg == '\0') continue;
    if (!appendQuoted(&at, *arg == ' ' ? arg + 1 : arg)) return;
  }
  consoleFlush();
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(programPath, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return;  // the start failed: the run carries on
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = 0;
  CloseHandle(process.hProcess);
  ExitProcess(code);
}

void sleepSeconds(uint16_t seconds) {
  Sleep(static_cast<DWORD>(seconds) * 1000);
}

// Each value is copied into a block of its own that lives until the end of
// the run, so a value handed out earlier stays readable.
const char* getEnvironmentValue(const char* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? nullptr : "";
  char* value = static_cast<char*>(allocateZeroed(size));
  if (value == nullptr) return nullptr;
  DWORD got = GetEnvironmentVariableA(name, value, size);
  if (got == 0 || got >= size) {
    releaseBlock(value);
    return nullptr;
  }
  return value;
}

void setEnvironmentValue(const char* entry) {
  const char* equals = strchr(entry, '=');
  if (equals == nullptr || equals == entry) return;
  size_t nameLength = static_cast<size_t>(equals - entry);
  char* name = static_cast<char*>(allocateZeroed(static_cast<uint32_t>(nameLength + 1)));
  if (name == nullptr) return;
  memcpy(name, entry, nameLength);
  SetEnvironmentVariableA(name, equals + 1);
  releaseBlock(name);
}

void applyTimeZone() {
  const char* tz = getEnvironmentValue("TZ");
  timeZoneValid = parseTimeZoneRule(tz != nullptr ? tz : kDefaultTimeZone, &timeZone);
  if (!timeZoneValid) {
    writeDiagnostic(
        "kade: TZ is not of the form std offset[dst[offset][,start[/time],end[/time]]]; the "
        "file times follow Windows' own time zone\n");
  }
  timeZoneApplied = true;
}

void currentDirectory(char* buffer) {
  char current[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof(current), current);
  if (length == 0 || length >= sizeof(current) || length + 1 > kCurrentDirectorySize) return;
  memcpy(buffer, current, length + 1);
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
  for (FileSlot& file : openFiles) {
    if (file.used) CloseHandle(file.handle);
    file.used = false;
  }
  ExitProcess(code);
}

// Standard error carries the operator's notes, never the program's own text;
// each "\n" becomes CR LF, and the note ends with one.
void writeDiagnostic(const char* text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  size_t length = strlen(text);
  const char* rest = text;
  while (const char* newline = strchr(rest, '\n')) {
    writeAll(error, rest, static_cast<DWORD>(newline - rest));
    writeAll(error, "\r\n", 2);
    rest = newline + 1;
  }
  writeAll(error, rest, static_cast<DWORD>(strlen(rest)));
  if (length == 0 || text[length - 1] != '\n') writeAll(error, "\r\n", 2);
}

// ---- Memory.

void* allocateZeroed(uint32_t size) {
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

void releaseBlock(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// ---- What differs between the builds.

const char* platformTag() {
  return "[Win32]";
}

const char* programShortName() {
  return "KADE";
}

void platformStartup() {}

char joinSeparator() {
  return '\\';
}
