// The operating-system services of kade.exe, over the Win32 API. Windows is
// the host closest to the program's own targets: drive letters and "\" paths
// are native, the file system compares names ignoring case, and CreateFile
// has the share modes that the two open modes ask for. Paths from the logic
// go to the system unchanged.
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "platform/services.h"

namespace {

// ---- Console.

const DWORD kConsoleBufferSize = 4096;
char consoleBuffer[kConsoleBufferSize];
DWORD consoleUsed = 0;
// 0: not asked yet, 1: a console (written at once), 2: redirected.
int consoleKind = 0;

HANDLE standardOutput() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

bool consoleIsCharacterDevice() {
  if (consoleKind == 0) consoleKind = GetFileType(standardOutput()) == FILE_TYPE_CHAR ? 1 : 2;
  return consoleKind == 1;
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

// Appends one byte to the console buffer, writing the buffer out when full.
void bufferByte(char c) {
  if (consoleUsed == kConsoleBufferSize) consoleFlush();
  consoleBuffer[consoleUsed++] = c;
}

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

// TZ of the forms NAME[+|-]H[H][:MM][DSTNAME]: hours (and minutes) west of
// UTC, and whether a daylight name follows.
struct TimeZone {
  bool valid;  // false: the file times follow Windows' own time zone
  int32_t westSeconds;
  bool daylight;
};
TimeZone timeZone = {false, 0, false};
bool timeZoneApplied = false;

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

TimeZone parseTimeZone(const char* tz) {
  TimeZone zone = {false, 0, false};
  if (tz == nullptr) return zone;
  const char* p = tz;
  if (!isLetter(*p)) return zone;
  while (isLetter(*p)) ++p;
  int32_t sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  if (!isDigit(*p)) return zone;
  int32_t hours = *p++ - '0';
  if (isDigit(*p)) hours = hours * 10 + (*p++ - '0');
  int32_t minutes = 0;
  if (*p == ':') {
    ++p;
    if (!isDigit(p[0]) || !isDigit(p[1])) return zone;
    minutes = (p[0] - '0') * 10 + (p[1] - '0');
    p += 2;
    if (minutes > 59) return zone;
  }
  if (hours > 24) return zone;
  bool daylight = false;
  if (isLetter(*p)) {
    daylight = true;
    while (isLetter(*p)) ++p;
  }
  if (*p != '\0') return zone;
  zone.valid = true;
  zone.westSeconds = sign * (hours * 3600 + minutes * 60);
  zone.daylight = daylight;
  return zone;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};

CivilTime civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// The day (1-31) of the n-th Sunday of a month; n = 1 .. 4.
int64_t nthSunday(int64_t year, int64_t month, int n) {
  int64_t first = daysFromCivil(year, month, 1);
  int64_t weekday = ((first % 7) + 11) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  int64_t firstSunday = 1 + (7 - weekday) % 7;
  return firstSunday + 7 * static_cast<int64_t>(n - 1);
}

// Whether daylight time is in force at standard local time local: from the
// second Sunday of March 02:00 to the first Sunday of November 02:00
// daylight time (01:00 standard time), as in the United States.
bool inDaylightTime(int64_t local) {
  int64_t year = civilFromSeconds(local).year;
  int64_t start = daysFromCivil(year, 3, nthSunday(year, 3, 2)) * 86400 + 2 * 3600LL;
  int64_t end = daysFromCivil(year, 11, nthSunday(year, 11, 1)) * 86400 + 3600;
  return local >= start && local < end;
}

void packCivil(const CivilTime& t, uint16_t* date, uint16_t* time) {
  if (t.year < 1980) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (t.year > 2107) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  *time = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// The packed FAT date and time of a last-write time in local time: by TZ
// when it has one of the forms above, else by Windows' own time zone.
void packFileTime(const FILETIME& written, uint16_t* date, uint16_t* time) {
  if (!timeZoneApplied) applyTimeZone();
  if (!timeZone.valid) {
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&written, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      *date = (1 << 5) | 1;
      *time = 0;
      return;
    }
    CivilTime t = {local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
    packCivil(t, date, time);
    return;
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = written.dwLowDateTime;
  ticks.HighPart = written.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01 to seconds since 1970-01-01.
  int64_t seconds = static_cast<int64_t>(ticks.QuadPart / 10000000) - 11644473600LL;
  int64_t local = seconds - timeZone.westSeconds;
  if (timeZone.daylight && inDaylightTime(local)) local += 3600;
  packCivil(civilFromSeconds(local), date, time);
}

// ---- Program search and start.

const DWORD kPathRoom = 32768;
char programPath[kPathRoom];
char commandLine[kPathRoom];

bool isOrdinaryFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// programPath = directory (length bytes) + "\" + name, when that is an
// ordinary file.
bool tryDirectory(const char* directory, size_t length, const char* name) {
  if (length >= 2 && directory[0] == '"' && directory[length - 1] == '"') {
    ++directory;
    length -= 2;
  }
  if (length == 0) return false;
  size_t nameLength = strlen(name);
  if (length + 1 + nameLength + 1 > kPathRoom) return false;
  memcpy(programPath, directory, length);
  size_t at = length;
  if (programPath[at - 1] != '\\' && programPath[at - 1] != '/') programPath[at++] = '\\';
  memcpy(programPath + at, name, nameLength + 1);
  return isOrdinaryFile(programPath);
}

// Finds the program for name: a name with a drive or directory part as it
// stands; else the current directory, then each entry of PATH split at ";".
bool findProgram(const char* name) {
  if (strchr(name, ':') != nullptr || strchr(name, '\\') != nullptr ||
      strchr(name, '/') != nullptr) {
    size_t length = strlen(name);
    if (length + 1 > kPathRoom) return false;
    memcpy(programPath, name, length + 1);
    return isOrdinaryFile(programPath);
  }
  char current[MAX_PATH + 1];
  DWORD currentLength = GetCurrentDirectoryA(sizeof(current), current);
  if (currentLength > 0 && currentLength < sizeof(current) &&
      tryDirectory(current, currentLength, name)) {
    return true;
  }
  const char* path = getEnvironmentValue("PATH");
  if (path == nullptr) return false;
  while (*path != '\0') {
    const char* end = strchr(path, ';');
    size_t length = end != nullptr ? static_cast<size_t>(end - path) : strlen(path);
    if (tryDirectory(path, length, name)) return true;
    path += length;
    if (*path == ';') ++path;
  }
  return false;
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

int16_t sysClose(int16_t handle) {
  FileSlot* file = fileOf(handle);
  if (file == nullptr) return -1;
  file->used = false;
  return CloseHandle(file->handle) ? 0 : -1;
}

// ---- Files and directories.

bool fileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool findFileInfo(const char* path, FileInfo* info) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  const DWORD notOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  bool ordinary = (found.dwFileAttributes & notOrdinary) == 0;
  while (!ordinary && FindNextFileA(search, &found)) {
    ordinary = (found.dwFileAttributes & notOrdinary) == 0;
  }
  FindClose(search);
  if (!ordinary) return false;
  info->size = found.nFileSizeHigh != 0 ? 0xFFFFFFFF : found.nFileSizeLow;
  packFileTime(found.ftLastWriteTime, &info->date, &info->time);
  return true;
}

DeleteOutcome deleteFile(const char* path) {
  if (DeleteFileA(path)) return kDeleteDone;
  switch (GetLastError()) {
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
  timeZone = parseTimeZone(getEnvironmentValue("TZ"));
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
  for (uint16_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n') bufferByte('\r');
    bufferByte(bytes[i]);
  }
  if (consoleIsCharacterDevice()) consoleFlush();
}

void consoleFlush() {
  writeAll(standardOutput(), consoleBuffer, consoleUsed);
  consoleUsed = 0;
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
