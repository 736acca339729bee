/*
 * Turns a string of fuzz bytes into one complete run of the program in memory and returns the
 * verdict of the invariant check. runInput starts from a copy of the sample database, puts the
 * input's bytes in, installs the result, sets the fault and the limits and then runs. That order
 * is needed, because installing clears the platform together with its faults and limits.
 * databaseInput writes the byte layout that splitDatabase takes apart, so the two must change
 * together.
 */
#include "testing/fuzz_run.h"

#include <vector>

#include "testing/memory_database.h"
#include "testing/memory_platform.h"
#include "testing/run_invariants.h"

namespace fuzzrun {
namespace {

struct CommandLine {
  std::vector<std::string> args;
  bool kill;
  bool reindexer;
};

// The first input byte modulo the table size picks the line, so adding or removing one changes
// what kept inputs run: with 14 lines byte 16 picks index 2, with 15 it would pick index 1.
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

// Indexed by the value of Target, so the order must follow the enumerators.
const char* const kNames[] = {"bbs_prm", "area_index", "sysfile", "filesbbs", "database"};
const size_t kDatabaseHeader = 8;
const uint32_t kFaultPoints = 21;

uint16_t lengthAt(const uint8_t* data, size_t at) {
  return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}

// Splits the database target's input into the four files.
void splitDatabase(const uint8_t* data, size_t size, memdb::DatabaseFiles* files) {
  size_t at = kDatabaseHeader;
  memplat::Bytes* parts[] = {&files->prm, &files->adx, &files->sys};
  for (int i = 0; i < 3; ++i) {
    size_t length = lengthAt(data, 2 + 2 * i);
    // A length beyond the input is cut to what is left. With 20 bytes and lengths 10, 5 and 5, the
    // parts get 10, 2 and 0 bytes and FILESBBS.DAT is empty. The subtraction needs at least the 8
    // header bytes, which runInput checks first.
    if (length > size - at) length = size - at;
    parts[i]->assign(data + at, data + at + length);
    at += length;
  }
  files->dat.assign(data + at, data + size);
}

}  // namespace

const char* targetName(Target target) {
  return kNames[static_cast<int>(target)];
}

std::string databaseInput(uint8_t commandLine, uint8_t fault, const std::string& prm,
                          const std::string& adx, const std::string& sys, const std::string& dat) {
  std::string input(kDatabaseHeader, '\0');
  input[0] = static_cast<char>(commandLine);
  input[1] = static_cast<char>(fault);
  const std::string* parts[] = {&prm, &adx, &sys};
  for (int i = 0; i < 3; ++i) {
    // Low byte first, as lengthAt reads it; a part must stay below 65536 bytes to be split off
    // again.
    input[2 + 2 * i] = static_cast<char>(parts[i]->size() & 0xFF);
    input[3 + 2 * i] = static_cast<char>(parts[i]->size() >> 8);
  }
  return input + prm + adx + sys + dat;
}

size_t commandLineCount() {
  return kCommandLineCount;
}

std::string runInput(Target target, const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const CommandLine& line = kCommandLines[data[0] % kCommandLineCount];
  memdb::DatabaseFiles files = memdb::sampleDatabase();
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
    case Target::kDatabase:
      if (size < kDatabaseHeader) return "";
      splitDatabase(data, size, &files);
      break;
  }
  memdb::install(files);
  memplat::MemoryPlatform& m = memplat::memory();
  if (target == Target::kDatabase && data[1] != 0) {
    uint32_t fault = data[1] - 1u;
    uint32_t point = fault / memplat::kFaultKinds;
    // Points 0 to 20 fail operation 1 to 21 once. Point 21 starts again at operation 1, but with a
    // count of 1000, which keeps failing that kind of operation on the same file.
    m.failNth(static_cast<memplat::FaultKind>(fault % memplat::kFaultKinds),
              point % kFaultPoints + 1, point >= kFaultPoints ? 1000 : 1);
  }
  m.setReindexerPresent(line.reindexer);
  m.setCallBudget(200000);
  m.setConsoleLimit(1 << 16);
  memplat::RunResult result = memplat::runProgramInMemory(line.args);
  invariants::Expectations expect;
  expect.kill = line.kill;
  return invariants::check(files, memdb::current(), result, expect);
}

}  // namespace fuzzrun
