// An in-memory implementation of the operating-system services
// (platform/services.h) for tests and fuzz targets: files are byte arrays,
// directories a set of names, the environment a list of entries, the console
// a captured text. It can fail the Nth allocation, open, positioning, read,
// write, length query, commit or close (a failed transfer moves nothing; a
// failed close still gives the handle back), records every write and every
// erased file, and turns the end of the process into a return to the test:
// exitProcess jumps back into runProgramInMemory.
//
// Paths are the program's own DOS form ("C:\DB\FILESBBS.DAT"), compared
// without regard to the case of a to z. The current directory is C:\RUN.
//
// The services are free functions, so there is one platform per process;
// a test sets it up through memory() and runs the program with
// runProgramInMemory, which resets the logic's module-level state first.
#ifndef KADE_TESTING_MEMORY_PLATFORM_H_
#define KADE_TESTING_MEMORY_PLATFORM_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace memplat {

using Bytes = std::vector<uint8_t>;

// The kinds of system operation that can be made to fail.
enum FaultKind {
  kAllocate = 0,
  kOpen,
  kSeek,
  kRead,
  kWrite,
  kLength,
  kCommit,
  kClose,
  kFaultKinds
};
const char* faultName(FaultKind kind);

struct MemoryFile {
  Bytes bytes;
  uint16_t date = 0;
  uint16_t time = 0;
  bool hidden = false;
  bool readOnly = false;  // erasing it is refused as access denied
};

// One write that reached a file: where, and the bytes written.
struct WriteEvent {
  std::string path;
  uint32_t offset;
  Bytes bytes;
};

// One system operation of a run: its kind and the file it touched (for an
// allocation, the file opened last and still open; "" when none is).
struct TraceEvent {
  FaultKind kind;
  std::string path;
  // The run's totals when the operation was asked for, in the text that
  // the run's end prints them with.
  std::string totals;
};

struct RunResult {
  bool ended = false;      // exitProcess was reached
  bool stuck = false;      // the run made more system calls than the budget allows
  bool reindexer = false;  // the reindexer was started (the run ended with it)
  int exitCode = -1;
  std::string console;       // standard output, "\n" as written
  std::string diagnostics;   // operator notes
  uint32_t blocksLeft = 0;   // allocated blocks not released when the run ended
  uint32_t openLeft = 0;     // files still open when the run ended
  uint32_t badReleases = 0;  // releases of blocks never given (or given back twice)
  uint32_t badHandles = 0;   // transfers or closes on handles that are not open
  std::vector<WriteEvent> writes;
  std::vector<std::string> erased;   // files erased, in order
  std::vector<std::string> started;  // programs asked for (runProgram)
  uint32_t calls[kFaultKinds] = {};  // operations of each kind made
  bool injected = false;             // the fault asked for was met
  std::string faultPath;             // the file of the operation that was failed
  std::vector<TraceEvent> trace;     // every operation that can be failed, in order
};

class MemoryPlatform {
 public:
  // Empties everything: files, directories, environment, faults; the call
  // budget and the console limit are the defaults again.
  void clear();

  void putFile(const std::string& path, const Bytes& bytes, uint16_t date = 0, uint16_t time = 0);
  void putDirectory(const std::string& path);
  void removeFile(const std::string& path);
  bool hasFile(const std::string& path) const;
  const Bytes& file(const std::string& path) const;
  MemoryFile* entry(const std::string& path);
  // Every file, by normalised path.
  const std::map<std::string, MemoryFile>& files() const { return files_; }

  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);

  // Fails the nth (1-based) operation of kind in the next run and, up to
  // count operations of that kind from it on, every later one on the same
  // file; nth 0: none.
  void failNth(FaultKind kind, uint32_t nth, uint32_t count = 1);
  void clearFaults();
  // Whether runProgram finds the reindexer (and the run ends with it).
  void setReindexerPresent(bool present) { reindexerPresent_ = present; }
  // A run that makes more system calls than this is taken as stuck.
  void setCallBudget(uint64_t budget) { callBudget_ = budget; }
  // Console text beyond this is counted but not kept.
  void setConsoleLimit(size_t limit) { consoleLimit_ = limit; }

 private:
  friend struct PlatformAccess;
  std::map<std::string, MemoryFile> files_;
  std::set<std::string> directories_;
  std::vector<std::string> environment_;
  uint32_t failAt_[kFaultKinds] = {};
  uint32_t failCount_[kFaultKinds] = {};
  bool reindexerPresent_ = false;
  static const uint64_t kDefaultCallBudget = 5000000;
  static const size_t kDefaultConsoleLimit = 1 << 20;
  uint64_t callBudget_ = kDefaultCallBudget;
  size_t consoleLimit_ = kDefaultConsoleLimit;
};

// The one platform of the process.
MemoryPlatform& memory();

// Resets the logic's state and runs the program over args (argument 0 is
// added) on the platform's files; gives what the run did. The files stay as
// the run left them.
RunResult runProgramInMemory(const std::vector<std::string>& args);

// Upper-cases a to z: the form in which paths are kept.
std::string normalisePath(const std::string& path);

}  // namespace memplat

#endif  // KADE_TESTING_MEMORY_PLATFORM_H_
