/*
 * Judges a finished run by comparing the database before and after it with the platform's record
 * of what the run did. check returns the text of the first broken rule, so its order counts: a
 * proper end first, then blocks and handles, the files that must stay equal, the writes, and last
 * the erased files. The writes are replayed one by one on a copy of the old record file, which
 * must end equal to the new one. choiceBroken adds the rules that depend on the operation and its
 * names.
 */
#include "testing/run_invariants.h"

#include <algorithm>

namespace invariants {
namespace {

const size_t kFixedPart = 64;
// Bytes 2 to 23 of a fixed part: name, privilege, size, date, time.
const size_t kFirstFree = 2;
// The flag word fills bytes 24 and 25, so this is also the end of the range that starts at
// kFirstFree.
const size_t kFlagsAt = 24;
const uint16_t kFlagsThatMayChange = 0x0010 | 0x0080;

std::string describeWrite(size_t index, const memplat::WriteEvent& w) {
  return "write " + std::to_string(index) + " (" + std::to_string(w.bytes.size()) + " bytes at " +
         std::to_string(w.offset) + " of " + w.path + ")";
}

// Low byte first: 0x90 followed by 0x01 gives 0x0190. There is no range check, so b must hold at
// least at + 2 bytes.
uint16_t word(const memplat::Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

const size_t kNameAt = 2;
const size_t kNameField = 13;
const size_t kPrivilegeAt = 15;

std::string upperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The stored name of a fixed part, in upper case.
std::string storedName(const memplat::Bytes& fixedPart) {
  std::string name;
  // A name that fills its field has no closing zero, so the field's length must end the loop too.
  for (size_t b = kNameAt; b < kNameAt + kNameField && fixedPart[b] != 0; ++b) {
    name += static_cast<char>(fixedPart[b]);
  }
  return upperCased(name);
}

// A name of the command line as the program compares it: upper case, split
// at its first ".", the base cut to 8 characters and the extension to 3,
// joined by a "." when the extension begins above the blank.
std::string normalisedName(const std::string& arg) {
  std::string name = upperCased(arg);
  size_t dot = name.find('.');
  // Without a dot, find gives npos and min picks 8, so the whole name is cut like a base.
  // "longfilename.text" becomes "LONGFILE.TEX"; "readme." has an empty extension and becomes
  // "README".
  std::string base = name.substr(0, std::min<size_t>(dot, 8));
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1, 3);
  // Read as signed char, bytes from 0x80 up are negative, so an extension that begins with one is
  // joined without a dot.
  return static_cast<signed char>(ext.empty() ? 0 : ext[0]) > ' ' ? base + "." + ext : base + ext;
}

bool hasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// "" when the write of a record (its fixed part before the run, before this
// write and written) is one that the run's operation and names call for.
std::string choiceBroken(const Expectations& expect, const memplat::Bytes& original,
                         const memplat::Bytes& old, const memplat::Bytes& written) {
  bool rename = expect.operation == Operation::kRename;
  // A wildcard in either name of a rename turns off both name checks; for other operations newName
  // plays no part.
  bool exact = !hasWildcard(expect.oldName) && !(rename && hasWildcard(expect.newName));
  // Tests the record as it was before the run: once a rename has written it, old bears the new
  // name, and a second write of the same record would fail here.
  if (exact && storedName(original) != normalisedName(expect.oldName)) {
    return "the record of " + storedName(original) + " written, not one of " +
           normalisedName(expect.oldName);
  }
  if (exact && rename && storedName(written) != normalisedName(expect.newName)) {
    return "the record renamed to " + storedName(written) + ", not " +
           normalisedName(expect.newName);
  }
  // All 13 bytes of the field count, even those behind the closing zero.
  if (!rename && !std::equal(old.begin() + kNameAt, old.begin() + kNameAt + kNameField,
                             written.begin() + kNameAt)) {
    return "the name changed by a run that renames nothing";
  }
  if (expect.operation != Operation::kPrivilegeReset &&
      old[kPrivilegeAt] != written[kPrivilegeAt]) {
    return "the privilege changed by a run that resets none";
  }
  return "";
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
  // A run cut short by one of these messages is excused from the two checks for blocks and files
  // left over, even if its exit code is 0, 10 or 11; a start of the reindexer is not.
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
    // The offset is tested first so that the unsigned subtraction cannot wrap. In a file of 128
    // bytes, offset 64 leaves 64 and passes, while 65 leaves 63 and fails.
    if (w.offset > replay.size() || replay.size() - w.offset < kFixedPart) {
      return describeWrite(i, w) + ": beyond the end of the file";
    }
    // The binary search needs recordOffsets in ascending order.
    if (expect.recordOffsets != nullptr &&
        !std::binary_search(expect.recordOffsets->begin(), expect.recordOffsets->end(), w.offset)) {
      return describeWrite(i, w) + ": not at a record";
    }
    // Taken from the replay, so a write is measured against what the earlier ones left.
    memplat::Bytes old(replay.begin() + w.offset, replay.begin() + w.offset + kFixedPart);
    // Bytes 0, 1 and 26 to 63 must stay equal; the two flag bytes are left to the bitwise test
    // below.
    for (size_t b = 0; b < kFixedPart; ++b) {
      bool field = b >= kFirstFree && b < kFlagsAt;
      bool flags = b == kFlagsAt || b == kFlagsAt + 1;
      if (!field && !flags && old[b] != w.bytes[b]) {
        return describeWrite(i, w) + ": byte " + std::to_string(b) + " of the fixed part changed";
      }
    }
    // The XOR keeps the bits that differ. From 0x0001 to 0x0081 only 0x0080 differs, which the
    // mask removes; from 0x0001 to 0x0003 the bit 0x0002 remains and breaks the rule.
    if ((word(old, kFlagsAt) ^ word(w.bytes, kFlagsAt)) & ~kFlagsThatMayChange) {
      return describeWrite(i, w) + ": a flag other than missing or deleted changed";
    }
    if (expect.operation != Operation::kUnknown) {
      // In range without a test of its own, because the replay never changes its length.
      memplat::Bytes original(before.dat.begin() + w.offset,
                              before.dat.begin() + w.offset + kFixedPart);
      std::string why = choiceBroken(expect, original, old, w.bytes);
      if (!why.empty()) return describeWrite(i, w) + ": " + why;
    }
    std::copy(w.bytes.begin(), w.bytes.end(), replay.begin() + w.offset);
  }
  // Catches bytes that changed without a recorded write as well as recorded writes whose bytes are
  // not in the file.
  if (replay != after.dat) return "FILESBBS.DAT changed outside the writes";

  if (!result.erased.empty() && !expect.kill) return "a file erased without kill";
  if (expect.erasable != nullptr) {
    // The lookup is by exact string, so erasable must spell its paths as the platform records
    // them.
    for (const std::string& path : result.erased) {
      if (expect.erasable->count(path) == 0) return "erased " + path + ", not a deleted entry's";
    }
  }
  return "";
}

}  // namespace invariants
