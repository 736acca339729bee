/*
 * Implements the system services on files, directories and an environment held in memory, and runs
 * the whole program inside the calling process. runProgramInMemory clears the state of the last
 * run, marks a return point and calls kadeMain; the program's exit, a started reindexer or a spent
 * call budget jumps back to that point. A service that can be made to fail first counts the call,
 * then asks whether this operation is to fail, and then does its work. The files and the fault
 * settings outlast a run, until clear or another call changes them, while the handles, blocks and
 * results belong to one run.
 */
#include "testing/memory_platform.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "platform/services.h"
#include "run/kade_main.h"
#include "run/run_reset.h"
#include "state/run_state.h"

namespace memplat {
namespace {

const char kCurrentDir[] = "C:\\RUN";
// Blocks above this are refused: no target gives more in one block.
const uint32_t kLargestBlock = 1u << 20;
const int16_t kFirstHandle = 5;

// One open handle. The path is the key of the file in the platform's map, so handles on the same
// file share its bytes but have their own positions.
struct OpenFile {
  std::string path;
  uint32_t position;
  bool writable;
};

MemoryPlatform thePlatform;

// The state of the run in progress.
struct RunState {
  // Set by runProgramInMemory, and valid only while that call is still on the stack.
  jmp_buf jump;
  RunResult result;
  std::map<int16_t, OpenFile> handles;
  // Blocks handed out and not yet released: they tell a wrong release from a right one, and what
  // remains at the end is counted and freed.
  std::set<void*> blocks;
  std::string lastOpened;  // the file opened last, while it is open
  uint64_t callCount = 0;
};
RunState run;

}  // namespace

// Goes back to the setjmp in runProgramInMemory. The frames in between are left without running
// destructors, so a caller must not hold a local object that owns memory.
[[noreturn]] void endRun() {
  longjmp(run.jump, 1);
}

uint64_t callBudget();

// Counts one system call against the budget; a stuck run ends here. Every
// service calls it first, while it holds nothing that would need releasing.
void step() {
  // With a budget of 1000 the call number 1000 still goes through and number 1001 ends the run.
  // stuck is set first, because endRun does not return.
  if (++run.callCount > callBudget()) {
    run.result.stuck = true;
    endRun();
  }
}

// The run's totals as the run's end prints them.
std::string totalsText() {
  char text[256];
  // At their largest the five numbers with their labels take 141 bytes, terminator included, so
  // the text is not cut.
  std::snprintf(text, sizeof text,
                "Updates Cancelled: %lu\nUpdates Accepted : %lu\nFiles Processed  : %lu\n"
                "Areas Processed  : %u\nTotal Areas Found: %u\n",
                static_cast<unsigned long>(runTotals.updatesCancelled),
                static_cast<unsigned long>(runTotals.updatesAccepted),
                static_cast<unsigned long>(runTotals.filesProcessed),
                static_cast<unsigned>(runTotals.areasProcessed),
                static_cast<unsigned>(runTotals.totalAreasFound));
  return text;
}

// The way by which the services reach the members of thePlatform, and the place where faults are
// decided.
struct PlatformAccess {
  static MemoryPlatform& p() { return thePlatform; }
  static std::map<std::string, MemoryFile>& files() { return thePlatform.files_; }
  static std::set<std::string>& directories() { return thePlatform.directories_; }
  static std::vector<std::string>& environment() { return thePlatform.environment_; }
  static uint64_t budget() { return thePlatform.callBudget_; }
  static size_t consoleLimit() { return thePlatform.consoleLimit_; }
  static bool reindexerPresent() { return thePlatform.reindexerPresent_; }
  // Counts one operation of kind on path; true when it is one to fail. The
  // caller has counted the call with step() first, before it made any text
  // of its own: a stuck run ends there, and nothing is left behind.
  static bool faulty(FaultKind kind, const std::string& path) {
    // Recorded whether or not the operation fails, with the totals as they stood before it.
    run.result.trace.push_back({kind, path, totalsText()});
    uint32_t n = ++run.result.calls[kind];
    uint32_t first = thePlatform.failAt_[kind];
    // Calls count from 1, and a first of 0 means no fault. With failNth(kRead, 3, 2) reads 1, 2
    // and 5 pass and read 3 fails; read 4 fails only if it is on the same path as read 3. The
    // window is tested by subtraction, so a very large count can't overflow.
    if (first == 0 || n < first || n - first >= thePlatform.failCount_[kind]) return false;
    if (n == first) {
      run.result.faultPath = path;
      run.result.injected = true;
      return true;
    }
    return path == run.result.faultPath;
  }
};

uint64_t callBudget() {
  return PlatformAccess::budget();
}

const char* faultName(FaultKind kind) {
  switch (kind) {
    case kAllocate:
      return "allocation";
    case kOpen:
      return "open";
    case kSeek:
      return "positioning";
    case kRead:
      return "read";
    case kWrite:
      return "write";
    case kLength:
      return "length query";
    case kCommit:
      return "commit";
    case kClose:
      return "close";
    default:
      return "?";
  }
}

// Only the letters a to z change. Separators and relative paths are not resolved, so two spellings
// of one place are two different keys.
std::string normalisePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void MemoryPlatform::clear() {
  files_.clear();
  directories_.clear();
  environment_.clear();
  clearFaults();
  reindexerPresent_ = false;
  callBudget_ = kDefaultCallBudget;
  consoleLimit_ = kDefaultConsoleLimit;
  directories_.insert("C:\\");
  directories_.insert(kCurrentDir);
}

void MemoryPlatform::putFile(const std::string& path, const Bytes& bytes, uint16_t date,
                             uint16_t time) {
  // An existing file keeps its hidden and readOnly marks; only the bytes, date and time are
  // replaced.
  MemoryFile& f = files_[normalisePath(path)];
  f.bytes = bytes;
  f.date = date;
  f.time = time;
}

void MemoryPlatform::putDirectory(const std::string& path) {
  std::string p = normalisePath(path);
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  directories_.insert(p);
}

void MemoryPlatform::removeFile(const std::string& path) {
  files_.erase(normalisePath(path));
}

bool MemoryPlatform::hasFile(const std::string& path) const {
  return files_.count(normalisePath(path)) != 0;
}

const Bytes& MemoryPlatform::file(const std::string& path) const {
  // Static, so that the reference given for a missing file stays valid after the return.
  static const Bytes kNone;
  auto it = files_.find(normalisePath(path));
  return it == files_.end() ? kNone : it->second.bytes;
}

// The pointer, null for a missing file, stays valid until that file is erased; adding other files
// does not move it.
MemoryFile* MemoryPlatform::entry(const std::string& path) {
  auto it = files_.find(normalisePath(path));
  return it == files_.end() ? nullptr : &it->second;
}

void MemoryPlatform::setEnv(const std::string& name, const std::string& value) {
  // Dropping the old entry first keeps one entry for each name, which unsetEnv relies on when it
  // stops at the first match.
  unsetEnv(name);
  environment_.push_back(name + "=" + value);
}

void MemoryPlatform::unsetEnv(const std::string& name) {
  for (size_t i = 0; i < environment_.size(); ++i) {
    // The equals sign is part of the comparison, so that TZ does not match an entry such as TZX=1.
    if (environment_[i].compare(0, name.size() + 1, name + "=") == 0) {
      environment_.erase(environment_.begin() + static_cast<long>(i));
      return;
    }
  }
}

void MemoryPlatform::failNth(FaultKind kind, uint32_t nth, uint32_t count) {
  failAt_[kind] = nth;
  failCount_[kind] = count;
}

void MemoryPlatform::clearFaults() {
  for (uint32_t& n : failAt_) n = 0;
  for (uint32_t& n : failCount_) n = 0;
}

MemoryPlatform& memory() {
  return thePlatform;
}

// The files are not reset, so a second run sees what the first one wrote and erased.
RunResult runProgramInMemory(const std::vector<std::string>& args) {
  resetRun();
  run.result = RunResult();
  run.handles.clear();
  run.blocks.clear();
  run.callCount = 0;
  run.lastOpened.clear();

  std::vector<std::vector<char>> storage;
  storage.push_back({'K', 'A', 'D', 'E', '\0'});
  // Each argument gets its own writable, terminated copy, since argv holds pointers to plain char.
  for (const std::string& arg : args) {
    storage.emplace_back(arg.begin(), arg.end());
    storage.back().push_back('\0');
  }
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int16_t argc = static_cast<int16_t>(args.size() + 1);

  // setjmp gives 0 at first and starts the program; when endRun jumps here it gives 1, and control
  // falls through to the lines below. A plain return from kadeMain arrives there too.
  if (setjmp(run.jump) == 0) kadeMain(argc, argv.data());

  RunResult result = run.result;
  // Counted before the blocks are freed, so that the caller learns what the program failed to
  // release.
  result.blocksLeft = static_cast<uint32_t>(run.blocks.size());
  for (void* block : run.blocks) free(block);
  run.blocks.clear();
  result.openLeft = static_cast<uint32_t>(run.handles.size());
  run.handles.clear();
  return result;
}

}  // namespace memplat

using memplat::PlatformAccess;
using memplat::run;

namespace {

// An unknown handle is counted as a mistake of the program. pathOf looks up without counting, so a
// service that uses both counts a bad handle once.
memplat::OpenFile* openFile(int16_t handle) {
  auto it = run.handles.find(handle);
  if (it == run.handles.end()) {
    ++run.result.badHandles;
    return nullptr;
  }
  return &it->second;
}

// The file of an open handle, "" for none.
std::string pathOf(int16_t handle) {
  auto it = run.handles.find(handle);
  return it == run.handles.end() ? std::string() : it->second.path;
}

// The file or directory of a path, with one trailing separator dropped.
std::string lookupForm(const char* path) {
  std::string p = memplat::normalisePath(path);
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  return p;
}

}  // namespace

// ---- The services.

int16_t sysOpen(const char* path, uint8_t mode) {
  memplat::step();
  std::string p = memplat::normalisePath(path);
  // Asked before the lookup, so that opening a missing file counts as an open operation too.
  if (PlatformAccess::faulty(memplat::kOpen, p)) return -1;
  auto& files = PlatformAccess::files();
  auto it = files.find(p);
  if (it == files.end()) return -1;
  run.lastOpened = it->first;
  // Gives the lowest free number, so a closed handle's number is used again.
  int16_t handle = memplat::kFirstHandle;
  while (run.handles.count(handle) != 0) ++handle;
  run.handles[handle] = {it->first, 0, mode == kOpenReadWriteDenyWrite};
  return handle;
}

bool sysSeek(int16_t handle, uint32_t offset) {
  memplat::step();
  if (PlatformAccess::faulty(memplat::kSeek, pathOf(handle))) return false;
  memplat::OpenFile* f = openFile(handle);
  if (f == nullptr) return false;
  // A position beyond the end is accepted: a read there gives 0 bytes, and a write fills the gap.
  f->position = offset;
  return true;
}

uint16_t sysRead(int16_t handle, void* buffer, uint16_t count) {
  memplat::step();
  if (PlatformAccess::faulty(memplat::kRead, pathOf(handle))) return 0xFFFF;
  memplat::OpenFile* f = openFile(handle);
  if (f == nullptr) return 0xFFFF;
  const memplat::Bytes& bytes = PlatformAccess::files()[f->path].bytes;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  // For a file of 5000 bytes at position 4096, a request for 2048 gives 904. At or beyond the end
  // the result is 0, where the plain subtraction would wrap.
  uint32_t n = f->position >= size ? 0 : size - f->position;
  if (n > count) n = count;
  if (n > 0) memcpy(buffer, bytes.data() + f->position, n);
  f->position += n;
  return static_cast<uint16_t>(n);
}

uint16_t sysWrite(int16_t handle, const void* buffer, uint16_t count) {
  memplat::step();
  if (PlatformAccess::faulty(memplat::kWrite, pathOf(handle))) return 0xFFFF;
  memplat::OpenFile* f = openFile(handle);
  if (f == nullptr || !f->writable) return 0xFFFF;
  memplat::Bytes& bytes = PlatformAccess::files()[f->path].bytes;
  // Writing 10 bytes at position 120 of a 100-byte file makes it 130 bytes long, with zeros from
  // 100 to 119.
  if (bytes.size() < static_cast<size_t>(f->position) + count) {
    bytes.resize(static_cast<size_t>(f->position) + count);
  }
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  if (count > 0) memcpy(bytes.data() + f->position, source, count);
  // Logged before the position moves on, so the entry holds where the write began.
  run.result.writes.push_back({f->path, f->position, memplat::Bytes(source, source + count)});
  f->position += count;
  return count;
}

bool sysFileLength(int16_t handle, uint32_t* length) {
  memplat::step();
  if (PlatformAccess::faulty(memplat::kLength, pathOf(handle))) return false;
  memplat::OpenFile* f = openFile(handle);
  if (f == nullptr) return false;
  size_t size = PlatformAccess::files()[f->path].bytes.size();
  if (size > UINT32_MAX) return false;
  *length = static_cast<uint32_t>(size);
  return true;
}

// No journal here: the run may always go on, as on the OS/2 and DOS builds.
bool sysBeginUpdates(int16_t, const char*) {
  return true;
}

bool sysPrepareUpdate(int16_t, uint32_t, const uint8_t*, const uint8_t*) {
  return true;
}

bool sysCommit(int16_t handle) {
  memplat::step();
  if (PlatformAccess::faulty(memplat::kCommit, pathOf(handle))) return false;
  // The bytes are in the file as soon as they are written, so only the handle is left to check.
  return openFile(handle) != nullptr;
}

int16_t sysClose(int16_t handle) {
  memplat::step();
  // Asked before the handle goes away, as its path is needed. The handle is released even when the
  // close is to fail, so it does not count as left open.
  bool faulty = PlatformAccess::faulty(memplat::kClose, pathOf(handle));
  if (openFile(handle) == nullptr) return -1;
  if (run.handles[handle].path == run.lastOpened) run.lastOpened.clear();
  run.handles.erase(handle);
  return faulty ? -1 : 0;
}

bool fileExists(const char* path) {
  memplat::step();
  std::string p = lookupForm(path);
  // Directories count as existing and hidden files do too, unlike in findFileInfo.
  return PlatformAccess::files().count(p) != 0 || PlatformAccess::directories().count(p) != 0;
}

bool findFileInfo(const char* path, FileInfo* info) {
  memplat::step();
  auto& files = PlatformAccess::files();
  auto it = files.find(memplat::normalisePath(path));
  if (it == files.end() || it->second.hidden) return false;
  info->size = static_cast<uint32_t>(it->second.bytes.size());
  info->date = it->second.date;
  info->time = it->second.time;
  return true;
}

DeleteOutcome deleteFile(const char* path) {
  memplat::step();
  auto& files = PlatformAccess::files();
  auto it = files.find(memplat::normalisePath(path));
  if (it == files.end()) return kDeleteFailed;
  if (it->second.readOnly) return kDeleteAccessDenied;
  // The name must be noted before the erase, which makes the iterator invalid.
  run.result.erased.push_back(it->first);
  files.erase(it);
  return kDeleteDone;
}

void runProgram(const ProgramStart* request) {
  memplat::step();
  run.result.started.emplace_back(request->name);
  // The started program is kept as one text, the name and the arguments joined by a bar, as in
  // NAME|A|B.
  for (const char* arg : request->args) (run.result.started.back() += '|') += arg;
  // With a reindexer present the run ends here with exit code 0. Without one the function returns,
  // and the caller goes on as after a failed start.
  if (PlatformAccess::reindexerPresent()) {
    run.result.reindexer = true;
    run.result.exitCode = 0;
    memplat::endRun();
  }
}

void sleepSeconds(uint16_t) {
  memplat::step();
}

const char* getEnvironmentValue(const char* name) {
  memplat::step();
  size_t length = strlen(name);
  for (const std::string& entry : PlatformAccess::environment()) {
    // The size test comes first, so that the character after the name exists when it is looked at.
    // The pointer returned leads into the stored entry and holds until the environment changes.
    if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=') {
      return entry.c_str() + length + 1;
    }
  }
  return nullptr;
}

void setEnvironmentValue(const char* entry) {
  memplat::step();
  std::string text = entry;
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  // A text without an equals sign is taken whole as the name and gets an empty value.
  PlatformAccess::p().setEnv(name, eq == std::string::npos ? "" : text.substr(eq + 1));
}

void applyTimeZone() {}

void currentDirectory(char* buffer) {
  memplat::step();
  // Copies the terminator as well, so the buffer needs at least 7 bytes.
  memcpy(buffer, memplat::kCurrentDir, sizeof memplat::kCurrentDir);
}

void consoleWrite(const char* bytes, uint16_t length) {
  memplat::step();
  std::string& console = run.result.console;
  size_t limit = PlatformAccess::consoleLimit();
  // With a limit of 100 and 95 bytes held, a write of 10 keeps 5 and drops the rest without an
  // error. A full console gives room 0.
  size_t room = console.size() < limit ? limit - console.size() : 0;
  console.append(bytes, length < room ? length : room);
}

void consoleFlush() {}

void exitProcess(uint8_t code) {
  // The call is not counted, so a program that reaches its exit with the budget just used up is
  // not reported as stuck.
  run.result.ended = true;
  run.result.exitCode = code;
  memplat::endRun();
}

void writeDiagnostic(const char* text) {
  run.result.diagnostics += text;
}

void* allocateZeroed(uint32_t size) {
  memplat::step();
  // An allocation has no path of its own; it goes under the file opened last, or an empty path
  // when that one is closed.
  if (PlatformAccess::faulty(memplat::kAllocate, run.lastOpened)) return nullptr;
  if (size > memplat::kLargestBlock) return nullptr;
  // A request for 0 bytes still gets a block, so that null means a refusal.
  void* block = calloc(1, size == 0 ? 1 : size);
  if (block != nullptr) run.blocks.insert(block);
  return block;
}

void releaseBlock(void* block) {
  if (block == nullptr) return;
  // A pointer that is not in the set, such as one released twice, is counted and not passed to
  // free.
  if (run.blocks.erase(block) == 0) {
    ++run.result.badReleases;
    return;
  }
  free(block);
}

const char* platformTag() {
  return "[Test]";
}

const char* programShortName() {
  return "KADE";
}

void platformStartup() {}

char joinSeparator() {
  return '\\';
}
