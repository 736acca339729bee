// The operating-system services that the program's logic uses. One interface,
// one implementation per target: platform/linux/ (the native build),
// platform/os2/ (over the Dos* calls), platform/dos/ (over INT 21h) and
// platform/win32/ (kade.exe). The
// logic library is linked unchanged with exactly one of them.
//
// Everything here is freestanding: texts are NUL-terminated byte strings,
// numbers have the widths of the formats, and nothing throws.
#ifndef KADE_PLATFORM_SERVICES_H_
#define KADE_PLATFORM_SERVICES_H_

#include <stdint.h>

// Open modes, as the access-and-sharing byte of the DOS open and the
// open-mode word of DosOpen take them. Both open existing files only,
// untranslated, with the handle inheritable.
const uint8_t kOpenReadDenyNone = 0x40;        // read; others may read and write
const uint8_t kOpenReadWriteDenyWrite = 0x22;  // read and write; others may only read

// ---- File primitives behind the database file access.

// Opens an existing file with one of the modes above. Gives a handle above 2,
// or -1 when the open fails (missing, shared, locked, read-only for 22h, ...).
int16_t sysOpen(const char* path, uint8_t mode);
// Positions the file at offset bytes from its start. False on failure.
bool sysSeek(int16_t handle, uint32_t offset);
// Reads up to count bytes at the current position. Gives the number read
// (fewer at the end of the file) or 0xFFFF when the system reports a failure.
uint16_t sysRead(int16_t handle, void* buffer, uint16_t count);
// Writes count bytes at the current position. Gives the number written or
// 0xFFFF when the system reports a failure.
uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count);
// Puts the file's current length in bytes into *length. False when the
// system reports a failure, and for a file of 4 GiB or more, whose length
// does not fit 32 bits; *length is then untouched.
bool sysFileLength(int16_t handle, uint32_t* length);
// Writes out what the system still holds of the file's writes (its buffers
// and its directory entry), so that they are on the disk when it gives true;
// false when the system reports a failure (a write-protected or removed disk
// whose error the system only meets now). The DOS build asks INT 21h
// function 68h (a DOS before 3.3, which has none, gives true: its close
// reports the failure), the OS/2 build DosResetBuffer; the host and Windows
// builds force nothing out and give true: their writes reach the system at
// once, and their close reports what is left.
bool sysCommit(int16_t handle);
// Closes the handle: 0, or -1 on failure.
int16_t sysClose(int16_t handle);
// Called once the record file is open for writing, before its first record
// is read, with the path of the task-active marker that the run checked
// (as the program spells it). False when the target will not let the run
// change it; the record scan then ends the run with exit code 1. The host
// build begins its undo journal here and says on stderr why it cannot; the
// OS/2 and DOS builds always give true.
bool sysBeginUpdates(int16_t handle, const char* markerPath);
// Called for each record the scan is about to change, before anything of the
// change is done (a kill's erase, the write of the record): offset is where
// the record lies in the file opened for updates, before its fixed part as
// the scan read it and after the fixed part it is to write. False when the
// change must not be made; the scan then ends the run as on a failed write.
// The host build writes the record's undo journal entry here; the other
// builds always give true.
bool sysPrepareUpdate(int16_t handle, uint32_t offset, const uint8_t* before, const uint8_t* after);

// ---- Files and directories.

// True when the system finds the path, a file or a directory. Any failure
// (missing, bad path, drive not ready) is false. Never reports anything.
bool fileExists(const char* path);

// A file's directory entry: size, and the last write as packed FAT date
// (bits 15-9 year-1980, 8-5 month, 4-0 day) and time (15-11 hours, 10-5
// minutes, 4-0 seconds/2).
struct FileInfo {
  uint32_t size;
  uint16_t date;
  uint16_t time;
};

// Looks up one ordinary file (hidden and system files, directories and volume
// labels are not found; read-only files are). True and *info filled when
// found; false otherwise, *info untouched.
bool findFileInfo(const char* path, FileInfo* info);

enum DeleteOutcome : uint8_t {
  kDeleteDone = 0,
  kDeleteAccessDenied = 1,  // read-only, in use, locked, permission refused
  kDeleteFailed = 2,        // any other failure, a missing file included
};

// Erases one file. Nothing is retried.
DeleteOutcome deleteFile(const char* path);

// ---- Processes.

// A program start request: the file name, argument 0 and four argument texts.
// The option words begin with one blank (" /Q", " /B"), a number that follows
// " /B" has none ("5"); empty texts come last.
struct ProgramStart {
  const char* name;
  const char* arg0;
  const char* args[4];
};

// Starts the program in overlay mode: the run does not continue once the
// program has started (on the OS/2 build the process ends with 0 after the
// program; elsewhere the program takes the process over). Pending console
// output is written first. Returns only when the start fails.
void runProgram(const ProgramStart* request);

// Returns after about seconds seconds.
void sleepSeconds(uint16_t seconds);

// The value after NAME= of the first environment entry whose name equals name
// exactly, or a null pointer when the variable is not set.
const char* getEnvironmentValue(const char* name);
// Adds the entry NAME=value, or replaces the entry of that name, in the
// process's own environment; programs started later receive it.
void setEnvironmentValue(const char* entry);
// Applies the time zone of the environment's TZ to the run time's time
// conversions.
void applyTimeZone();

// Size of the buffer that currentDirectory fills.
const uint16_t kCurrentDirectorySize = 64;
// Fills buffer (kCurrentDirectorySize bytes) with the current directory: on
// the DOS and OS/2 builds drive letter, ":", "\" and the path below the root
// (C:\ or C:\BBS\FILES); on the host the absolute path. A path that does not
// fit, or that the target cannot deliver, leaves buffer as it was.
void currentDirectory(char* buffer);

// ---- Console and process end.

// Writes length bytes of program text to standard output. Each "\n" is
// written as the target's line end. Output appears at once on a console and
// is buffered when redirected.
void consoleWrite(const char* bytes, uint16_t length);
// Writes all pending console output.
void consoleFlush();
// Flushes the console, closes files and ends the process with code.
[[noreturn]] void exitProcess(uint8_t code);

// Writes a note for the operator (a text that ends with its "\n") outside
// the program's console text (the host build: standard error). The DOS and OS/2 builds have no such
// channel and drop it.
void writeDiagnostic(const char* text);

// ---- Memory.

// A zero-filled block of size bytes, or a null pointer when none is left.
void* allocateZeroed(uint32_t size);
// Releases a block from allocateZeroed; a null pointer is ignored.
void releaseBlock(void* block);

// ---- What differs between the builds.

// The banner's platform tag: "[OS/2]", "[DOS]", or the host's "[Linux]".
const char* platformTag();
// The short program name of the usage text: "KADE", "KAD", or "kade".
const char* programShortName();
// The one start-up call of the target, made right after the banner (the DOS
// best-fit allocation strategy); nothing on the other targets.
void platformStartup();
// The separator that joins the current directory and a file name.
char joinSeparator();

#endif  // KADE_PLATFORM_SERVICES_H_
