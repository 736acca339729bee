// The operating-system services of the DOS build. Every one of them goes
// through INT 21h (platform/dos/int21.h) and nothing else, so this file is
// the same on a real DOS and over the dispatcher of this host.
#include "platform/coding.h"
#include "platform/crlf_console.h"
#include "platform/dos/dos_entry.h"
#include "platform/dos/int21.h"
#include "platform/dos/near_heap.h"
#include "platform/environment_block.h"
#include "platform/program_search.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

const uint16_t kConsoleHandle = 1;
const uint16_t kConsoleBlockSize = 512;
const uint16_t kProgramPathSize = 128;
const uint16_t kEnvironmentLimit = 32768;
const uint8_t kHundredthsLimit = 90;

uint8_t lowByte(uint16_t word) {
  return static_cast<uint8_t>(word & 0xFF);
}
uint8_t highByte(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}

DosRegisters registersFor(uint16_t ax) {
  DosRegisters regs;
  fillBytes(&regs, 0, sizeof(regs));
  regs.ax = ax;
  return regs;
}

// Issues the call; true when DOS reports success (carry clear).
bool succeeds(DosRegisters* regs) {
  int21(regs);
  return (regs->flags & kDosCarryFlag) == 0;
}

void pointDsDx(DosRegisters* regs, const void* pointer) {
  dosSplitPointer(pointer, &regs->ds, &regs->dx);
}

uint8_t* pspBytes() {
  DosRegisters regs = registersFor(0x6200);
  int21(&regs);
  return static_cast<uint8_t*>(dosMakePointer(regs.bx, 0));
}

uint16_t environmentSegment() {
  const uint8_t* psp = pspBytes();
  return psp == nullptr ? 0 : decodeFixed16(psp + kPspEnvironment);
}

const char* environmentBlock() {
  return static_cast<const char*>(dosMakePointer(environmentSegment(), 0));
}

// ---- Console.

char consoleBuffer[kConsoleBlockSize];

bool consoleIsDevice() {
  DosRegisters regs = registersFor(0x4400);
  regs.bx = kConsoleHandle;
  return succeeds(&regs) && (regs.dx & 0x80) != 0;
}

void writeConsoleBytes(const char* bytes, uint16_t length) {
  DosRegisters regs = registersFor(0x4000);
  regs.bx = kConsoleHandle;
  regs.cx = length;
  pointDsDx(&regs, bytes);
  int21(&regs);  // output errors are ignored
}

CrLfConsole console = {consoleBuffer, kConsoleBlockSize, consoleIsDevice, writeConsoleBytes, 0, 0};

// ---- Time of day.

struct Clock {
  uint8_t second;
  uint8_t hundredths;
};

Clock readClock() {
  DosRegisters regs = registersFor(0x2C00);
  int21(&regs);
  Clock clock = {highByte(regs.dx), lowByte(regs.dx)};
  return clock;
}

// ---- Program search.

// True when path names something that is not a directory.
bool isProgramFile(const char* path) {
  DosRegisters regs = registersFor(0x4300);
  pointDsDx(&regs, path);
  return succeeds(&regs) && (regs.cx & kDosAttributeDirectory) == 0;
}

// A program being looked for, and where its path goes (kProgramPathSize
// bytes).
struct ProgramLookup {
  const char* name;
  char* found;
};

bool tryProgramDirectory(void* context, const char* directory, uint16_t length) {
  ProgramLookup& lookup = *static_cast<ProgramLookup*>(context);
  return joinProgramPath(lookup.found, kProgramPathSize, directory, length, lookup.name, '\\') &&
         isProgramFile(lookup.found);
}

// Finds the program: a name with a drive or directory part as it stands,
// otherwise in the current directory and then along PATH. The path goes to
// found (kProgramPathSize bytes).
bool findProgram(const char* name, char* found) {
  ProgramLookup lookup = {name, found};
  if (hasDirectoryPart(name)) return tryProgramDirectory(&lookup, "", 0);
  ProgramSearch search = {';', false, tryProgramDirectory, &lookup};
  return searchProgramPath(search, getEnvironmentValue("PATH"));
}

// The blank file control block handed to the loader for both FCB places.
const uint8_t kBlankFcb[37] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

}  // namespace

// ---- File primitives.

int16_t sysOpen(const char* path, uint8_t mode) {
  DosRegisters regs = registersFor(static_cast<uint16_t>(0x3D00 | mode));
  pointDsDx(&regs, path);
  if (!succeeds(&regs)) return -1;
  if (regs.ax <= 2 || regs.ax > 0x7FFF) {
    DosRegisters closing = registersFor(0x3E00);
    closing.bx = regs.ax;
    int21(&closing);
    return -1;
  }
  return static_cast<int16_t>(regs.ax);
}

bool sysSeek(int16_t handle, uint32_t offset) {
  DosRegisters regs = registersFor(0x4200);
  regs.bx = static_cast<uint16_t>(handle);
  regs.cx = static_cast<uint16_t>(offset >> 16);
  regs.dx = static_cast<uint16_t>(offset & 0xFFFF);
  return succeeds(&regs);
}

uint16_t sysRead(int16_t handle, void* buffer, uint16_t count) {
  DosRegisters regs = registersFor(0x3F00);
  regs.bx = static_cast<uint16_t>(handle);
  regs.cx = count;
  pointDsDx(&regs, buffer);
  return succeeds(&regs) ? regs.ax : 0xFFFF;
}

uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count) {
  if (count == 0) return 0;  // a write of nothing would cut the file
  DosRegisters regs = registersFor(0x4000);
  regs.bx = static_cast<uint16_t>(handle);
  regs.cx = count;
  pointDsDx(&regs, buffer);
  return succeeds(&regs) ? regs.ax : 0xFFFF;
}

bool sysFileLength(int16_t handle, uint32_t* length) {
  DosRegisters here = registersFor(0x4201);
  here.bx = static_cast<uint16_t>(handle);
  if (!succeeds(&here)) return false;
  DosRegisters end = registersFor(0x4202);
  end.bx = static_cast<uint16_t>(handle);
  if (!succeeds(&end)) return false;
  DosRegisters back = registersFor(0x4200);
  back.bx = static_cast<uint16_t>(handle);
  back.cx = here.dx;
  back.dx = here.ax;
  if (!succeeds(&back)) return false;
  *length = (static_cast<uint32_t>(end.dx) << 16) | end.ax;
  return true;
}

bool sysCommit(int16_t handle) {
  DosRegisters regs = registersFor(0x6800);
  regs.bx = static_cast<uint16_t>(handle);
  // A DOS before 3.3 has no commit (invalid function): the close tells.
  return succeeds(&regs) || regs.ax == kDosErrorInvalidFunction;
}

int16_t sysClose(int16_t handle) {
  DosRegisters regs = registersFor(0x3E00);
  regs.bx = static_cast<uint16_t>(handle);
  return succeeds(&regs) ? 0 : -1;
}

bool sysBeginUpdates(int16_t, const char*) {
  return true;
}

bool sysPrepareUpdate(int16_t, uint32_t, const uint8_t*, const uint8_t*) {
  return true;
}

// ---- Files and directories.

// A device name is never a file: DOS answers it in every directory, and its
// search result carries the device attribute.
bool fileExists(const char* path) {
  if (namesDevice(path)) return false;
  DosRegisters regs = registersFor(0x4300);
  pointDsDx(&regs, path);
  return succeeds(&regs) && (regs.cx & kDosAttributeDevice) == 0;
}

bool findFileInfo(const char* path, FileInfo* info) {
  uint8_t dta[kDtaSize];
  fillBytes(dta, 0, sizeof(dta));
  DosRegisters setDta = registersFor(0x1A00);
  pointDsDx(&setDta, dta);
  int21(&setDta);
  DosRegisters regs = registersFor(0x4E00);
  regs.cx = 0;
  pointDsDx(&regs, path);
  if (namesDevice(path) || !succeeds(&regs)) return false;
  if ((dta[kDtaAttribute] & kDosAttributeDevice) != 0) return false;
  info->size = decodeFixed32(dta + kDtaSizeField);
  info->date = decodeFixed16(dta + kDtaDate);
  info->time = decodeFixed16(dta + kDtaTime);
  return true;
}

DeleteOutcome deleteFile(const char* path) {
  if (namesDevice(path)) return kDeleteFailed;
  DosRegisters regs = registersFor(0x4100);
  pointDsDx(&regs, path);
  if (succeeds(&regs)) return kDeleteDone;
  switch (regs.ax) {
    case kDosErrorAccessDenied:
    case kDosErrorInvalidAccess:
    case kDosErrorCurrentDirectory:
    case kDosErrorSharingViolation:
    case kDosErrorLockViolation:
    case kDosErrorNetworkAccessDenied:
      return kDeleteAccessDenied;
    default:
      return kDeleteFailed;
  }
}

// ---- Processes.

void runProgram(const ProgramStart* request) {
  char path[kProgramPathSize];
  if (!findProgram(request->name, path)) return;

  // The command tail: each argument after one blank, up to the first empty
  // one, then CR.
  uint8_t tail[kCommandTailLimit + 2];
  uint16_t length = 0;
  for (uint16_t i = 0; i < 4; ++i) {
    const char* argument = request->args[i];
    if (argument == nullptr || argument[0] == '\0') break;
    uint16_t argumentLength = textLength(argument);
    if (length + 1 + argumentLength > kCommandTailLimit) return;
    tail[1 + length++] = ' ';
    copyBytes(tail + 1 + length, argument, argumentLength);
    length = static_cast<uint16_t>(length + argumentLength);
  }
  tail[0] = static_cast<uint8_t>(length);
  tail[1 + length] = '\r';

  consoleFlush();
  uint8_t block[kLoadBlockSize];
  uint16_t segment = 0;
  uint16_t offset = 0;
  encodeFixed16(block + kLoadEnvironment, environmentSegment());
  dosSplitPointer(tail, &segment, &offset);
  encodeFixed16(block + kLoadTail, offset);
  encodeFixed16(block + kLoadTail + 2, segment);
  dosSplitPointer(kBlankFcb, &segment, &offset);
  encodeFixed16(block + kLoadFcb1, offset);
  encodeFixed16(block + kLoadFcb1 + 2, segment);
  encodeFixed16(block + kLoadFcb2, offset);
  encodeFixed16(block + kLoadFcb2 + 2, segment);

  DosRegisters regs = registersFor(0x4B00);
  pointDsDx(&regs, path);
  dosSplitPointer(block, &regs.es, &regs.bx);
  if (!succeeds(&regs)) return;
  // A DOS that runs the program as a child comes back here when it has
  // ended; its exit code is the run's.
  DosRegisters code = registersFor(0x4D00);
  int21(&code);
  exitProcess(lowByte(code.ax));
}

// Busy waiting on the DOS clock: the hundredths at the start (at most 90),
// then seconds changes of the seconds value, then until the hundredths come
// back to where they started.
void sleepSeconds(uint16_t seconds) {
  Clock start = readClock();
  uint8_t hundredths = start.hundredths > kHundredthsLimit ? kHundredthsLimit : start.hundredths;
  uint8_t second = start.second;
  for (uint16_t i = 0; i < seconds; ++i) {
    Clock now;
    do {
      now = readClock();
    } while (now.second == second);
    second = now.second;
  }
  while (readClock().hundredths < hundredths) {
  }
}

const char* getEnvironmentValue(const char* name) {
  return environmentBlockValue(environmentBlock(), name);
}

// Builds a new environment block with the entry added or replaced and makes
// it the process's: PSP:2Ch then names it. The old block stays, so values
// handed out before stay readable.
void setEnvironmentValue(const char* entry) {
  const char* old = environmentBlock();
  uint32_t size = environmentBlockSizeWith(old, entry);
  if (size > kEnvironmentLimit) return;
  DosRegisters regs = registersFor(0x4800);
  regs.bx = static_cast<uint16_t>((size + 15) / 16);
  if (!succeeds(&regs)) return;
  uint16_t segment = regs.ax;
  writeEnvironmentBlockWith(old, entry, static_cast<char*>(dosMakePointer(segment, 0)));
  uint8_t* psp = pspBytes();
  if (psp != nullptr) encodeFixed16(psp + kPspEnvironment, segment);
}

// The run time's conversions read TZ from the environment when they need it.
void applyTimeZone() {}

void currentDirectory(char* buffer) {
  DosRegisters drive = registersFor(0x1900);
  int21(&drive);
  uint8_t number = lowByte(drive.ax);
  char path[kCurrentDirectoryBufferSize];
  path[0] = '\0';
  DosRegisters regs = registersFor(0x4700);
  regs.dx = static_cast<uint16_t>(number + 1);
  dosSplitPointer(path, &regs.ds, &regs.si);
  if (!succeeds(&regs)) return;
  path[kCurrentDirectoryBufferSize - 1] = '\0';
  uint16_t length = textLength(path);
  if (3 + length + 1 > kCurrentDirectorySize) return;
  buffer[0] = static_cast<char>('A' + number);
  buffer[1] = ':';
  buffer[2] = '\\';
  copyString(buffer + 3, path);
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
  DosRegisters regs = registersFor(static_cast<uint16_t>(0x4C00 | code));
  for (;;) int21(&regs);
}

// The target has no channel for operator notes beside the console text.
void writeDiagnostic(const char* /*text*/) {}

// ---- Memory.

void* allocateZeroed(uint32_t size) {
  const uint32_t largest = 0xFFFFul * 16;
  if (size > largest) return nullptr;
  uint32_t paragraphs = (size + 15) / 16;
  if (paragraphs == 0) paragraphs = 1;
  DosRegisters regs = registersFor(0x4800);
  regs.bx = static_cast<uint16_t>(paragraphs);
  if (!succeeds(&regs)) return nullptr;
  void* block = dosMakePointer(regs.ax, 0);
  if (block != nullptr) fillBytes(block, 0, paragraphs * 16);
  return block;
}

void releaseBlock(void* block) {
  if (block == nullptr) return;
  DosRegisters regs = registersFor(0x4900);
  uint16_t offset = 0;
  dosSplitPointer(block, &regs.es, &offset);
  int21(&regs);
}

// ---- What differs between the builds.

const char* platformTag() {
  return "[DOS]";
}

const char* programShortName() {
  return "KAD";
}

void platformStartup() {
  DosRegisters regs = registersFor(0x5801);
  regs.bx = 1;  // best fit
  int21(&regs);
}

char joinSeparator() {
  return '\\';
}

// ---- The program's arguments.

// The split runs once, before the program's first allocation: in KAD.COM it
// goes with the start-only code that the heap takes over.
KADE_START_ONLY char** commandTailArguments(int16_t* count) {
  static char tailText[kCommandTailLimit + 1];
  static char programName[] = "KAD";
  static char* arguments[kCommandTailLimit / 2 + 2];
  const uint8_t* psp = pspBytes();
  uint16_t length = 0;
  if (psp != nullptr) {
    uint16_t stated = psp[kPspCommandTail];
    if (stated > kCommandTailLimit) stated = kCommandTailLimit;
    while (length < stated && psp[kPspCommandTail + 1 + length] != '\r') {
      tailText[length] = static_cast<char>(psp[kPspCommandTail + 1 + length]);
      ++length;
    }
  }
  tailText[length] = '\0';
  int16_t n = 0;
  arguments[n++] = programName;
  for (uint16_t i = 0; i < length;) {
    if (tailText[i] == ' ' || tailText[i] == '\t') {
      tailText[i++] = '\0';
      continue;
    }
    arguments[n++] = tailText + i;
    while (i < length && tailText[i] != ' ' && tailText[i] != '\t') ++i;
  }
  arguments[n] = nullptr;
  *count = n;
  return arguments;
}
