/*
 * Turns raw bytes into one complete program run in memory and judges the outcome. The chosen
 * command line supplies the arguments and also what the platform and the invariant check are told
 * to expect. The database as installed is kept aside, so that the check can set it against the
 * state the run leaves behind.
 */
#include "fuzz/fuzz_run.h"

#include <vector>

#include "tests/memory_database.h"
#include "tests/memory_platform.h"
#include "tests/run_invariants.h"

namespace fuzzrun {
namespace {

// kill goes to the invariant check and must be true exactly for the rows with "/D!"; reindexer
// sets whether the platform has one present.
struct CommandLine {
  std::vector<std::string> args;
  bool kill;
  bool reindexer;
};

// Inputs pick a row by position, so adding, removing or moving rows changes what a kept input
// runs. With 14 rows, a first byte of 16 gives row 2, the "/R" rename.
const CommandLine kCommandLines[] = {
    {{"OLD*.ZIP", "NEW*.ZIP", "1", "2", "3", "/B1"}, false, false},
    {{"OLD1.ZIP", "NEW1.ZIP", "/A"}, false, false},
    {{"*.ZIP", "*.ARC", "1", "/R", "/Q"}, false, true},
    {{"*.ZIP", "/D", "1", "2", "3", "/B1"}, false, false},
    {{"KILL*.ZIP", "/D!", "/A", "/B1"}, true, false},
    {{"*.ZIP", "/D!", "/Q", "1", "2", "3"}, true, false},
    {{"*.ZIP", "/DU", "/A", "/B1"}, false, false},
    {{"*.*", "/C", "/A", "/B1"}, false, false},
    {{"*.*", "/CQ", "1", "2", "3"}, false, false},
    {{"*.*", "/CA", "/A", "/B1"}, false, false},
    {{"*.*", "/DPR", "/A", "/B1"}, false, false},
    {{"DEL1.ZIP", "/DU", "1", "/B2"}, false, false},
    {{"*.ZIP", "*.ARC", "/A", "/B32"}, false, false},
    {{"MISS*.ZIP", "/C", "1", "2", "3", "/B32", "/Q"}, false, false},
};
const size_t kCommandLineCount = sizeof kCommandLines / sizeof kCommandLines[0];

// In the order of Target's values, which index this table.
const char* const kNames[] = {"bbs_prm", "area_index", "sysfile", "filesbbs"};

}  // namespace

const char* targetName(Target target) {
  return kNames[static_cast<int>(target)];
}

bool targetByName(const std::string& name, Target* target) {
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) {
      *target = static_cast<Target>(i);
      return true;
    }
  }
  return false;
}

size_t commandLineCount() {
  return kCommandLineCount;
}

std::string runInput(Target target, const uint8_t* data, size_t size) {
  // Without a first byte no command line can be chosen, so an empty input counts as passing.
  if (size == 0) return "";
  const CommandLine& line = kCommandLines[data[0] % kCommandLineCount];
  memdb::DatabaseFiles files = memdb::sampleDatabase();
  // A single-byte input makes this an empty file.
  memplat::Bytes content(data + 1, data + size);
  switch (target) {
    case Target::kParameterFile:
      files.prm = content;
      break;
    case Target::kAreaIndex:
      files.adx = content;
      break;
    case Target::kSysFile:
      files.sys = content;
      break;
    case Target::kFilesDat:
      files.dat = content;
      break;
  }
  memdb::install(files);
  memplat::MemoryPlatform& m = memplat::memory();
  m.setReindexerPresent(line.reindexer);
  m.setCallBudget(200000);
  m.setConsoleLimit(1 << 16);
  memplat::RunResult result = memplat::runProgramInMemory(line.args);
  invariants::Expectations expect;
  expect.kill = line.kill;
  return invariants::check(files, memdb::current(), result, expect);
}

}  // namespace fuzzrun
