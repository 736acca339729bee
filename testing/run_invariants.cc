#include "testing/run_invariants.h"

#include <algorithm>

namespace invariants {
namespace {

const size_t kFixedPart = 64;
// Bytes 2 to 23 of a fixed part: name, privilege, size, date, time.
const size_t kFirstFree = 2;
const size_t kFlagsAt = 24;
const uint16_t kFlagsThatMayChange = 0x0010 | 0x0080;

std::string describeWrite(size_t index, const memplat::WriteEvent& w) {
  return "write " + std::to_string(index) + " (" + std::to_string(w.bytes.size()) + " bytes at " +
         std::to_string(w.offset) + " of " + w.path + ")";
}

uint16_t word(const memplat::Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::string check(const memdb::DatabaseFiles& before, const memdb::DatabaseFiles& after,
                  const memplat::RunResult& result, const Expectations& expect) {
  if (result.stuck) return "the run did not end";
  if (!result.ended && !result.reindexer) return "the run did not end through the process end";
  static const int kCodes[] = {0, 1, 2, 3, 5, 6, 10, 11};
  if (std::find(std::begin(kCodes), std::end(kCodes), result.exitCode) == std::end(kCodes)) {
    return "exit code " + std::to_string(result.exitCode);
  }
  if (result.badReleases != 0) return "a block released that was not given";
  if (result.badHandles != 0) return "a handle used that was not open";
  bool stopped = result.console.find("\nError Reading File.\n") != std::string::npos ||
                 result.console.find("\nError Writing to File.\n") != std::string::npos ||
                 result.console.find("\nError Allocating Memory") != std::string::npos;
  bool normalEnd =
      result.reindexer ||
      (!stopped && (result.exitCode == 0 || result.exitCode == 10 || result.exitCode == 11));
  if (normalEnd && result.blocksLeft != 0) {
    return std::to_string(result.blocksLeft) + " blocks not released at the end of the run";
  }
  if (normalEnd && result.openLeft != 0) return "a file left open at the end of the run";
  if (after.prm != before.prm) return "BBS.PRM changed";
  if (after.adx != before.adx) return "FILESBBS.ADX changed";
  if (after.sys != before.sys) return "SYSFILE.DAT changed";
  if (after.dat.size() != before.dat.size()) return "the length of FILESBBS.DAT changed";

  memplat::Bytes replay = before.dat;
  std::string datPath = memplat::normalisePath(memdb::kDatPath);
  for (size_t i = 0; i < result.writes.size(); ++i) {
    const memplat::WriteEvent& w = result.writes[i];
    if (w.path != datPath) return describeWrite(i, w) + ": not the record file";
    if (w.bytes.size() != kFixedPart) return describeWrite(i, w) + ": not one fixed part";
    if (w.offset > replay.size() || replay.size() - w.offset < kFixedPart) {
      return describeWrite(i, w) + ": beyond the end of the file";
    }
    if (expect.recordOffsets != nullptr &&
        !std::binary_search(expect.recordOffsets->begin(), expect.recordOffsets->end(), w.offset)) {
      return describeWrite(i, w) + ": not at a record";
    }
    memplat::Bytes old(replay.begin() + w.offset, replay.begin() + w.offset + kFixedPart);
    for (size_t b = 0; b < kFixedPart; ++b) {
      bool field = b >= kFirstFree && b < kFlagsAt;
      bool flags = b == kFlagsAt || b == kFlagsAt + 1;
      if (!field && !flags && old[b] != w.bytes[b]) {
        return describeWrite(i, w) + ": byte " + std::to_string(b) + " of the fixed part changed";
      }
    }
    if ((word(old, kFlagsAt) ^ word(w.bytes, kFlagsAt)) & ~kFlagsThatMayChange) {
      return describeWrite(i, w) + ": a flag other than missing or deleted changed";
    }
    std::copy(w.bytes.begin(), w.bytes.end(), replay.begin() + w.offset);
  }
  if (replay != after.dat) return "FILESBBS.DAT changed outside the writes";

  if (!result.erased.empty() && !expect.kill) return "a file erased without kill";
  if (expect.erasable != nullptr) {
    for (const std::string& path : result.erased) {
      if (expect.erasable->count(path) == 0) return "erased " + path + ", not a deleted entry's";
    }
  }
  return "";
}

}  // namespace invariants
