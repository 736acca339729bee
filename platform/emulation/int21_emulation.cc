// The INT 21h functions that the DOS services use, carried out on this POSIX
// host. Paths resolve as on the host build (drive letters through
// KADE_DRIVE_X, "\" as "/", components matched ignoring case, a path that
// begins with "/" taken as a host path); attributes are judged as the host
// build judges them; the deny-write sharing of the opens is the host's own
// (openSharedFile, platform/linux/linux_files.h). File times are packed with the TZ of the environment
// block that PSP:2Ch names at the time. DOS handles are the host's file
// descriptors, always above 2 for the files opened here. The clock (2Ch)
// never gives the same time twice in a row: a program's busy wait on it
// sleeps here.
//
// Segments are entries of a table of host base addresses (see int21.h):
// segments 1 to kFirstPassingSegment - 1 are blocks of the layer (the PSP,
// the environment built at start, 48h blocks), the rest passing entries.
#include "platform/emulation/int21_emulation.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/dos/int21.h"
#include "platform/emulation/dos_errors.h"
#include "platform/emulation/emulated_files.h"
#include "platform/environment_block.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/linux_signals.h"

namespace {

const uint16_t kFirstPassingSegment = 0xFF00;
const size_t kParagraph = 16;
const size_t kEnvironmentLimit = 32768;  // the largest DOS environment block

struct Block {
  std::vector<uint8_t> bytes;  // never resized: its data stays where it is
  uint16_t paragraphs;         // the size that 4Ah last gave it
};

std::map<uint16_t, Block> blocks;
uint8_t* passingBases[0x10000 - kFirstPassingSegment];
uint16_t nextPassing = 0;

uint16_t pspSegment = 0;
uint16_t dtaSegment = 0;
uint16_t dtaOffset = 0;
uint16_t allocationStrategy = 0;

uint8_t lowByte(uint16_t word) {
  return static_cast<uint8_t>(word & 0xFF);
}
uint8_t highByte(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}
uint16_t fromBytes(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high << 8) | low);
}

// ---- Blocks.

// A new block of paragraphs zero-filled paragraphs (at least one); its
// segment, or 0 when the table is full.
uint16_t newBlock(uint16_t paragraphs) {
  uint16_t segment = 1;
  for (const auto& entry : blocks) {
    if (entry.first != segment) break;
    ++segment;
  }
  if (segment >= kFirstPassingSegment) return 0;
  Block& block = blocks[segment];
  block.bytes.assign(std::max<size_t>(paragraphs, 1) * kParagraph, 0);
  block.paragraphs = paragraphs;
  return segment;
}

uint8_t* blockBytes(uint16_t segment) {
  auto found = blocks.find(segment);
  return found == blocks.end() ? nullptr : found->second.bytes.data();
}

uint8_t* pspBytes() {
  return blockBytes(pspSegment);
}

// The environment block that PSP:2Ch names now.
const char* currentEnvironment() {
  const uint8_t* psp = pspBytes();
  if (psp == nullptr) return nullptr;
  return reinterpret_cast<const char*>(blockBytes(decodeFixed16(psp + kPspEnvironment)));
}

void packTime(time_t t, uint16_t* date, uint16_t* packed) {
  packFatDateTime(t, environmentBlockValue(currentEnvironment(), "TZ"), date, packed);
}

// ---- Results.

void fail(DosRegisters* regs, uint16_t error) {
  regs->ax = error;
  regs->flags |= kDosCarryFlag;
}

uint16_t errnoError(int error, uint16_t otherwise) {
  return dosErrorForErrno(error, otherwise);
}

// The error for a host path that does not exist: file not found when its
// directory exists, path not found when that is missing too.
uint16_t missingError(const std::string& hostPath) {
  return parentDirectoryExists(hostPath) ? kDosErrorFileNotFound : kDosErrorPathNotFound;
}

const char* pathAt(uint16_t segment, uint16_t offset) {
  return static_cast<const char*>(dosMakePointer(segment, offset));
}

// Looks up the path at segment:offset with its facts; false (and the error in
// regs) when it cannot be resolved or names nothing.
bool lookupAt(DosRegisters* regs, uint16_t segment, uint16_t offset, std::string* hostPath,
              HostEntry* entry) {
  const char* path = pathAt(segment, offset);
  HostLookup found =
      path == nullptr ? kHostPathUnmapped : lookupHostPath(path, true, hostPath, entry);
  if (found == kHostPathUnmapped) {
    fail(regs, kDosErrorPathNotFound);
    return false;
  }
  if (found == kHostPathMissing) {
    fail(regs, missingError(*hostPath));
    return false;
  }
  return true;
}

uint16_t attributesOf(const HostEntry& entry) {
  uint16_t attributes = 0;
  if (entry.isDirectory) attributes |= kDosAttributeDirectory;
  if (entry.hidden) attributes |= kDosAttributeHidden;
  if (entry.readOnly) attributes |= kDosAttributeReadOnly;
  return attributes;
}

// ---- Files.

// 3Dh: AL is the access-and-sharing byte (access in bits 0-2, sharing in bits
// 4-6). An open that denies others write (sharing 1 or 2) fails while another
// holds the file open for writing or denying writes, and then holds it so;
// any writing open fails while another holds the file denying writes
// (openEmulatedFile).
void openFile(DosRegisters* regs) {
  uint8_t mode = lowByte(regs->ax);
  uint8_t access = mode & 0x07;
  uint8_t sharing = (mode >> 4) & 0x07;
  if (access > 2) return fail(regs, kDosErrorInvalidAccess);
  std::string hostPath;
  HostEntry entry;
  if (!lookupAt(regs, regs->ds, regs->dx, &hostPath, &entry)) return;
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  bool denyWrites = sharing == 1 || sharing == 2;
  int error = 0;
  int fd = openEmulatedFile(hostPath, entry, kFlags[access], denyWrites, &error);
  if (fd < 0) return fail(regs, errnoError(error, kDosErrorAccessDenied));
  regs->ax = static_cast<uint16_t>(fd);
}

void closeHandle(DosRegisters* regs) {
  if (close(regs->bx) != 0) fail(regs, errnoError(errno, kDosErrorInvalidHandle));
}

// 68h: the file's writes out to the disk.
void commitHandle(DosRegisters* regs) {
  if (fsync(regs->bx) != 0) fail(regs, errnoError(errno, kDosErrorInvalidHandle));
}

void readHandle(DosRegisters* regs) {
  auto* buffer = static_cast<uint8_t*>(dosMakePointer(regs->ds, regs->dx));
  size_t total = 0;
  while (total < regs->cx) {
    ssize_t n = read(regs->bx, buffer + total, regs->cx - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (total == 0) return fail(regs, errnoError(errno, kDosErrorAccessDenied));
      break;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  regs->ax = static_cast<uint16_t>(total);
}

// 40h; a count of 0 cuts the file at the current position, as DOS does.
void writeHandle(DosRegisters* regs) {
  int fd = regs->bx;
  if (regs->cx == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(regs, errnoError(errno, kDosErrorInvalidHandle));
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (S_ISREG(st.st_mode) && position >= 0 && ftruncate(fd, position) != 0) {
      return fail(regs, errnoError(errno, kDosErrorAccessDenied));
    }
    regs->ax = 0;
    return;
  }
  const auto* buffer = static_cast<const uint8_t*>(dosMakePointer(regs->ds, regs->dx));
  size_t total = 0;
  while (total < regs->cx) {
    ssize_t n = write(fd, buffer + total, regs->cx - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (total == 0) return fail(regs, errnoError(errno, kDosErrorAccessDenied));
      break;
    }
    total += static_cast<size_t>(n);
  }
  regs->ax = static_cast<uint16_t>(total);
}

void deleteFile(DosRegisters* regs) {
  std::string hostPath;
  HostEntry entry;
  if (!lookupAt(regs, regs->ds, regs->dx, &hostPath, &entry)) return;
  int error = eraseEmulatedFile(hostPath, entry);
  if (error != 0) fail(regs, errnoError(error, kDosErrorAccessDenied));
}

// 42h: AL is the origin (0 start, 1 current position, 2 end), CX:DX the
// distance, unsigned from the start and signed from the other origins; DX:AX
// the new position. A position that 32 bits cannot hold (in a file of 4 GiB
// or more) is refused, and the file stays where it was.
void seekHandle(DosRegisters* regs) {
  static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  uint8_t origin = lowByte(regs->ax);
  if (origin > 2) return fail(regs, kDosErrorInvalidFunction);
  uint32_t word = (static_cast<uint32_t>(regs->cx) << 16) | regs->dx;
  off_t distance =
      origin == 0 ? static_cast<off_t>(word) : static_cast<off_t>(static_cast<int32_t>(word));
  off_t before = lseek(regs->bx, 0, SEEK_CUR);
  if (before < 0) return fail(regs, errnoError(errno, kDosErrorInvalidHandle));
  off_t position = lseek(regs->bx, distance, kOrigins[origin]);
  if (position < 0) return fail(regs, errnoError(errno, kDosErrorInvalidFunction));
  if (static_cast<uint64_t>(position) > UINT32_MAX) {
    lseek(regs->bx, before, SEEK_SET);
    return fail(regs, kDosErrorInvalidFunction);
  }
  auto result = static_cast<uint32_t>(position);
  regs->ax = static_cast<uint16_t>(result & 0xFFFF);
  regs->dx = static_cast<uint16_t>(result >> 16);
}

// 43h: only AL = 0, get the attributes into CX.
void fileAttributes(DosRegisters* regs) {
  if (lowByte(regs->ax) != 0) return fail(regs, kDosErrorInvalidFunction);
  std::string hostPath;
  HostEntry entry;
  if (!lookupAt(regs, regs->ds, regs->dx, &hostPath, &entry)) return;
  regs->cx = attributesOf(entry);
}

// 44h: only AL = 0, the device information word into DX (and AX).
void deviceInformation(DosRegisters* regs) {
  if (lowByte(regs->ax) != 0) return fail(regs, kDosErrorInvalidFunction);
  struct stat st;
  if (fstat(regs->bx, &st) != 0) return fail(regs, kDosErrorInvalidHandle);
  uint16_t info = 0;
  if (S_ISCHR(st.st_mode)) info = 0x80 | (isatty(regs->bx) ? 0x03 : 0x00);
  regs->dx = info;
  regs->ax = info;
}

// ---- The directory search (4Eh).

// True when a search with attribute mask finds the entry: ordinary files
// always, hidden files and directories only when the mask has their bit.
bool searchFinds(const HostEntry& entry, uint16_t mask) {
  if (!entry.isRegular && !entry.isDirectory) return false;
  uint16_t special =
      attributesOf(entry) & (kDosAttributeHidden | kDosAttributeSystem | kDosAttributeDirectory);
  return (special & ~mask) == 0;
}

void fillDta(const HostEntry& entry, const std::string& name) {
  auto* dta = static_cast<uint8_t*>(dosMakePointer(dtaSegment, dtaOffset));
  if (dta == nullptr) return;
  uint16_t date = 0;
  uint16_t time = 0;
  packTime(entry.modified, &date, &time);
  dta[kDtaAttribute] = static_cast<uint8_t>(attributesOf(entry));
  encodeFixed16(dta + kDtaTime, time);
  encodeFixed16(dta + kDtaDate, date);
  encodeFixed32(dta + kDtaSizeField, entry.size);
  // The name as DOS spells it: upper case, 8.3 at most (a longer host name is cut).
  size_t i = 0;
  for (; i < name.size() && i < 12; ++i) {
    dta[kDtaName + i] = static_cast<uint8_t>(toupper(static_cast<unsigned char>(name[i])));
  }
  memset(dta + kDtaName + i, 0, 13 - i);
}

std::string lastComponent(const std::string& hostPath) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void findFirst(DosRegisters* regs) {
  const char* path = pathAt(regs->ds, regs->dx);
  if (path == nullptr) return fail(regs, kDosErrorPathNotFound);
  uint16_t mask = regs->cx;
  const char* cut = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
  }
  if (strpbrk(cut, "*?") == nullptr) {
    std::string hostPath;
    HostEntry entry;
    if (!lookupAt(regs, regs->ds, regs->dx, &hostPath, &entry)) return;
    if (!searchFinds(entry, mask)) return fail(regs, kDosErrorFileNotFound);
    return fillDta(entry, lastComponent(hostPath));
  }
  std::string directory(path, cut);
  std::string hostDirectory = ".";
  if (!directory.empty() && !resolveHostPath(directory.c_str(), &hostDirectory)) {
    return fail(regs, kDosErrorPathNotFound);
  }
  std::vector<std::string> names;
  if (!matchingNames(hostDirectory, cut, &names)) return fail(regs, kDosErrorPathNotFound);
  for (const std::string& name : names) {
    HostEntry entry;
    std::string entryPath = hostDirectory;
    entryPath += '/';
    entryPath += name;
    if (statHostEntry(entryPath, &entry) && searchFinds(entry, mask)) {
      return fillDta(entry, name);
    }
  }
  fail(regs, kDosErrorNoMoreFiles);
}

// ---- Drive and directory.

// 19h: the drive whose mapped directory holds the working directory; C: when
// none does (47h then fails).
void currentDrive(DosRegisters* regs) {
  std::string dosPath;
  uint8_t drive = 2;
  if (dosFormCurrentDirectory(&dosPath)) drive = static_cast<uint8_t>(dosPath[0] - 'A');
  regs->ax = fromBytes(highByte(regs->ax), drive);
}

// 47h: DL is the drive (0 the current one, 1 A:, ...), DS:SI a 64-byte
// buffer for the path below the root. Only the current drive's directory is
// known here.
void currentDirectory(DosRegisters* regs) {
  std::string dosPath;
  if (!dosFormCurrentDirectory(&dosPath)) return fail(regs, kDosErrorInvalidDrive);
  uint8_t drive = lowByte(regs->dx);
  if (drive != 0 && drive != dosPath[0] - 'A' + 1) return fail(regs, kDosErrorInvalidDrive);
  std::string below = dosPath.size() > 3 ? dosPath.substr(3) : std::string();
  if (below.size() >= kCurrentDirectoryBufferSize) return fail(regs, kDosErrorPathNotFound);
  auto* buffer = static_cast<char*>(dosMakePointer(regs->ds, regs->si));
  memcpy(buffer, below.c_str(), below.size() + 1);
  regs->ax = 0x0100;
}

// ---- Time.

// The time that 2Ch gave last. A DOS program waits by reading the clock
// until it changes, a busy wait that real DOS has to make; here a reading
// that would repeat the last one sleeps to the next hundredth instead, so the
// wait sees every hundredth and costs no processor time.
uint16_t lastHoursMinutes = 0;
uint16_t lastSecondsHundredths = 0;
bool clockRead = false;

void timeOfDay(DosRegisters* regs) {
  const long kHundredth = 10000000;  // nanoseconds
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    uint16_t hoursMinutes =
        fromBytes(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min));
    uint16_t secondsHundredths = fromBytes(static_cast<uint8_t>(std::min(local.tm_sec, 59)),
                                           static_cast<uint8_t>(now.tv_nsec / kHundredth));
    if (!clockRead || hoursMinutes != lastHoursMinutes ||
        secondsHundredths != lastSecondsHundredths) {
      clockRead = true;
      lastHoursMinutes = hoursMinutes;
      lastSecondsHundredths = secondsHundredths;
      regs->cx = hoursMinutes;
      regs->dx = secondsHundredths;
      return;
    }
    timespec pause = {0, kHundredth - now.tv_nsec % kHundredth};
    nanosleep(&pause, nullptr);
  }
}

// ---- Memory.

void allocateMemory(DosRegisters* regs) {
  uint16_t segment = newBlock(regs->bx);
  if (segment == 0) {
    regs->bx = 0;
    return fail(regs, kDosErrorNotEnoughMemory);
  }
  regs->ax = segment;
}

void freeMemory(DosRegisters* regs) {
  if (blocks.erase(regs->es) == 0) fail(regs, kDosErrorInvalidBlock);
}

// 4Ah: a block keeps its place, so it grows only within what it was given.
void resizeMemory(DosRegisters* regs) {
  auto found = blocks.find(regs->es);
  if (found == blocks.end()) return fail(regs, kDosErrorInvalidBlock);
  size_t room = found->second.bytes.size() / kParagraph;
  if (regs->bx > room) {
    regs->bx = static_cast<uint16_t>(room);
    return fail(regs, kDosErrorNotEnoughMemory);
  }
  found->second.paragraphs = regs->bx;
}

void allocationStrategyCall(DosRegisters* regs) {
  switch (lowByte(regs->ax)) {
    case 0x00:
      regs->ax = allocationStrategy;
      return;
    case 0x01:
      allocationStrategy = regs->bx;
      return;
    default:
      return fail(regs, kDosErrorInvalidFunction);
  }
}

// ---- Processes.

std::vector<std::string> tailWords(const uint8_t* tail) {
  std::vector<std::string> words;
  if (tail == nullptr) return words;
  std::string word;
  for (uint16_t i = 1; i <= tail[0] && tail[i] != '\r'; ++i) {
    char c = static_cast<char>(tail[i]);
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// 4Bh, AL = 0: DS:DX the program's path, ES:BX the parameter block. The
// program replaces this process; the call returns only when it cannot start.
void loadProgram(DosRegisters* regs) {
  if (lowByte(regs->ax) != 0) return fail(regs, kDosErrorInvalidFunction);
  const char* path = pathAt(regs->ds, regs->dx);
  const auto* block = static_cast<const uint8_t*>(dosMakePointer(regs->es, regs->bx));
  if (path == nullptr || block == nullptr) return fail(regs, kDosErrorInvalidFunction);
  std::string hostPath;
  HostEntry entry;
  if (!lookupAt(regs, regs->ds, regs->dx, &hostPath, &entry)) return;
  if (!entry.isRegular) return fail(regs, kDosErrorAccessDenied);

  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  std::vector<std::string> words = tailWords(static_cast<const uint8_t*>(
      dosMakePointer(decodeFixed16(block + kLoadTail + 2), decodeFixed16(block + kLoadTail))));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name));
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  uint16_t environmentSegment = decodeFixed16(block + kLoadEnvironment);
  const char* environment = environmentSegment == 0
                                ? currentEnvironment()
                                : static_cast<const char*>(dosMakePointer(environmentSegment, 0));
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (const char* e = environment; *e != '\0'; e += strlen(e) + 1) {
      envp.push_back(const_cast<char*>(e));
    }
  }
  envp.push_back(nullptr);
  // The program starts with the default broken-pipe and file-size
  // dispositions; the ones of this process come back when the start fails.
  int error;
  {
    DefaultWriteSignals standard;
    execve(hostPath.c_str(), argv.data(), envp.data());
    error = errno;
  }
  switch (error) {
    case ENOEXEC:
      return fail(regs, kDosErrorBadFormat);
    case E2BIG:
      return fail(regs, kDosErrorBadEnvironment);
    default:
      return fail(regs, errnoError(error, kDosErrorBadFormat));
  }
}

void fillEnvironment(uint8_t* block, char** environment) {
  size_t used = 0;
  for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
    size_t length = strlen(*e);
    if (used + length + 2 > kEnvironmentLimit) continue;  // what does not fit is left out
    memcpy(block + used, *e, length + 1);
    used += length + 1;
  }
  block[used] = 0;
}

}  // namespace

void dosSplitPointer(const void* pointer, uint16_t* segment, uint16_t* offset) {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  *segment = 0;
  *offset = 0;
  if (pointer == nullptr) return;
  for (const auto& entry : blocks) {
    auto base = reinterpret_cast<uintptr_t>(entry.second.bytes.data());
    if (address >= base && address - base < entry.second.bytes.size() && address - base <= 0xFFFF) {
      *segment = entry.first;
      *offset = static_cast<uint16_t>(address - base);
      return;
    }
  }
  const size_t passingCount = sizeof(passingBases) / sizeof(passingBases[0]);
  for (size_t i = 0; i < passingCount; ++i) {
    if (passingBases[i] == pointer) {
      *segment = static_cast<uint16_t>(kFirstPassingSegment + i);
      return;
    }
  }
  passingBases[nextPassing] = static_cast<uint8_t*>(const_cast<void*>(pointer));
  *segment = static_cast<uint16_t>(kFirstPassingSegment + nextPassing);
  nextPassing = static_cast<uint16_t>((nextPassing + 1) % passingCount);
}

void* dosMakePointer(uint16_t segment, uint16_t offset) {
  if (segment >= kFirstPassingSegment) {
    uint8_t* base = passingBases[segment - kFirstPassingSegment];
    return base == nullptr ? nullptr : base + offset;
  }
  uint8_t* base = blockBytes(segment);
  return base == nullptr ? nullptr : base + offset;
}

void startDosLayer(int argc, char** argv, char** environment) {
  // A path that begins with a separator lies on the current drive.
  setRootedPathsOnTheCurrentDrive(true);
  blocks.clear();
  std::fill(std::begin(passingBases), std::end(passingBases), nullptr);
  nextPassing = 0;
  allocationStrategy = 0;

  pspSegment = newBlock(kPspSize / kParagraph);
  uint8_t* psp = pspBytes();
  psp[0] = 0xCD;  // INT 20h, as every PSP begins
  psp[1] = 0x20;
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > kCommandTailLimit) tail.resize(kCommandTailLimit);
  psp[kPspCommandTail] = static_cast<uint8_t>(tail.size());
  std::copy(tail.begin(), tail.end(), psp + kPspCommandTail + 1);
  psp[kPspCommandTail + 1 + tail.size()] = '\r';

  uint16_t environmentSegment = newBlock(kEnvironmentLimit / kParagraph);
  fillEnvironment(blockBytes(environmentSegment), environment);
  psp = pspBytes();
  encodeFixed16(psp + kPspEnvironment, environmentSegment);
  dtaSegment = pspSegment;
  dtaOffset = kPspCommandTail;
}

void int21(DosRegisters* regs) {
  regs->flags &= static_cast<uint16_t>(~kDosCarryFlag);
  switch (highByte(regs->ax)) {
    case 0x19:
      return currentDrive(regs);
    case 0x1A:
      dtaSegment = regs->ds;
      dtaOffset = regs->dx;
      return;
    case 0x2C:
      return timeOfDay(regs);
    case 0x3D:
      return openFile(regs);
    case 0x3E:
      return closeHandle(regs);
    case 0x3F:
      return readHandle(regs);
    case 0x40:
      return writeHandle(regs);
    case 0x41:
      return deleteFile(regs);
    case 0x42:
      return seekHandle(regs);
    case 0x43:
      return fileAttributes(regs);
    case 0x44:
      return deviceInformation(regs);
    case 0x47:
      return currentDirectory(regs);
    case 0x48:
      return allocateMemory(regs);
    case 0x49:
      return freeMemory(regs);
    case 0x4A:
      return resizeMemory(regs);
    case 0x4B:
      return loadProgram(regs);
    case 0x4C:
      exit(lowByte(regs->ax));
    case 0x4D:
      regs->ax = 0;  // no program has ended under this one
      return;
    case 0x4E:
      return findFirst(regs);
    case 0x58:
      return allocationStrategyCall(regs);
    case 0x62:
      regs->bx = pspSegment;
      return;
    case 0x68:
      return commitHandle(regs);
    default:
      return fail(regs, kDosErrorInvalidFunction);
  }
}
