// Fault injection over whole runs on the in-memory platform: for runs that
// together touch every database file and every operation, each allocation,
// open, positioning, read, write and length query of the run is failed in
// turn (each open also from then on, so that the file stays closed), and so
// is each commit and close. Each faulted run must end the way the run's rules
// say (exit code, or the errorlevel of the updates accepted before the fault;
// the stop message; the totals as counted up to the fault), and FILESBBS.DAT
// must hold exactly the record writes that were accepted before the fault,
// each a whole fixed part. A failed commit or close of FILESBBS.DAT after its
// writes is the write error whatever was accepted: the writes are not known
// to be on the disk, so no errorlevel of accepted updates and no reindexer;
// the close of a file that was only read is not looked at.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testing/memory_database.h"
#include "testing/memory_platform.h"
#include "testing/run_invariants.h"

namespace {

using memplat::FaultKind;
using memplat::RunResult;

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  bool rename;
  bool kill;
  bool reindexer;  // /R on a rename: the reindexer takes the run's end
};

const Scenario kScenarios[] = {
    {"rename with /R", {"OLD*.ZIP", "NEW*.ZIP", "1", "2", "3", "/R", "/B1"}, true, false, true},
    {"rename of one name", {"OLD1.ZIP", "NEW1.ZIP", "1"}, true, false, false},
    {"delete with /D!", {"KILL*.ZIP", "/D!", "1", "2", "/B1"}, false, true, false},
    {"clean of all areas", {"*.*", "/C", "/A", "/B1"}, false, false, false},
    {"clean all, quick", {"*.ZIP", "/CA", "/A", "/B1"}, false, false, false},
    {"undelete", {"*.ZIP", "/DU", "/A", "/B1"}, false, false, false},
    {"privilege reset", {"*.*", "/DPR", "1", "3"}, false, false, false},
};

std::string totalsLine(uint32_t accepted) {
  return "Updates Accepted : " + std::to_string(accepted) + "\n";
}

const char* stopMessage(int code) {
  switch (code) {
    case 2:
      return "\nError Allocating Memory for Area List\n\nDone.\n\n";
    case 5:
      return "\nError Reading File.\n\nDone.\n\n";
    case 6:
      return "\nError Writing to File.\n\nDone.\n\n";
    default:
      return "\nDone.\n\n";
  }
}

RunResult runScenario(const Scenario& s) {
  memdb::install(memdb::sampleDatabase());
  memplat::memory().setReindexerPresent(s.reindexer);
  return memplat::runProgramInMemory(s.args);
}

// The index in trace of the nth (1-based) operation of kind.
size_t nthIndex(const RunResult& r, FaultKind kind, uint32_t nth) {
  uint32_t seen = 0;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    if (r.trace[i].kind == kind && ++seen == nth) return i;
  }
  return r.trace.size();
}

uint32_t writesBefore(const RunResult& r, size_t index) {
  uint32_t n = 0;
  for (size_t i = 0; i < index; ++i) n += r.trace[i].kind == memplat::kWrite;
  return n;
}

// The transfer that a positioning at index was made for.
FaultKind transferAfter(const RunResult& r, size_t index) {
  for (size_t i = index + 1; i < r.trace.size(); ++i) {
    if (r.trace[i].path == r.trace[index].path &&
        (r.trace[i].kind == memplat::kRead || r.trace[i].kind == memplat::kWrite)) {
      return r.trace[i].kind;
    }
  }
  return memplat::kRead;
}

memplat::Bytes applyWrites(const RunResult& r, uint32_t count) {
  memplat::Bytes dat = memdb::sampleDatabase().dat;
  for (uint32_t i = 0; i < count; ++i) {
    const memplat::WriteEvent& w = r.writes[i];
    std::copy(w.bytes.begin(), w.bytes.end(), dat.begin() + w.offset);
  }
  return dat;
}

struct FaultCase {
  FaultKind kind;
  uint32_t nth;
  uint32_t count;  // 1: one failure; more: every operation from nth on fails
};

std::string describe(const FaultCase& f, const RunResult& baseline) {
  size_t at = nthIndex(baseline, f.kind, f.nth);
  return std::string(memplat::faultName(f.kind)) + " " + std::to_string(f.nth) +
         (f.count > 1 ? " and all after it" : "") + " (" + baseline.trace[at].path + ")";
}

// Checks one faulted run against what the rules give for the fault.
void checkFaultedRun(const Scenario& s, const RunResult& baseline, const FaultCase& f) {
  SCOPED_TRACE(describe(f, baseline));
  memdb::install(memdb::sampleDatabase());
  memplat::memory().setReindexerPresent(s.reindexer);
  memplat::memory().failNth(f.kind, f.nth, f.count);
  RunResult r = memplat::runProgramInMemory(s.args);
  memdb::DatabaseFiles after = memdb::current();
  ASSERT_TRUE(r.injected);
  ASSERT_TRUE(r.ended || r.reindexer) << r.console;
  ASSERT_FALSE(r.stuck);
  EXPECT_EQ(r.badReleases, 0u);
  EXPECT_EQ(r.badHandles, 0u);

  size_t at = nthIndex(baseline, f.kind, f.nth);
  const std::string& path = baseline.trace[at].path;
  bool parameterFile = path == memplat::normalisePath(memdb::kPrmPath);
  bool afterWrites = writesBefore(baseline, at) > 0;
  bool notKept = (f.kind == memplat::kCommit || f.kind == memplat::kClose) && afterWrites;
  bool recovers = parameterFile || (f.kind == memplat::kOpen && f.count == 1) ||
                  (f.kind == memplat::kClose && !afterWrites);

  if (recovers) {
    // The parameter file's troubles and a failed open attempt that the next
    // attempt mends leave the run as it was without the fault.
    EXPECT_EQ(r.exitCode, baseline.exitCode);
    EXPECT_EQ(r.reindexer, baseline.reindexer);
    EXPECT_EQ(after.dat, applyWrites(baseline, static_cast<uint32_t>(baseline.writes.size())));
    EXPECT_EQ(r.writes.size(), baseline.writes.size());
    EXPECT_EQ(r.erased, baseline.erased);
    std::string expected;
    if (f.kind == memplat::kOpen) {
      expected = f.count == 1 ? "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b"
                              : "\nCould NOT Open " + path + " ";
    } else if (f.kind == memplat::kAllocate) {
      expected = "Error: Could not allocate space for PRM file!\n";
    } else if (f.kind == memplat::kClose) {
      expected = "\nDone.\n\n";
    } else {
      expected = "Error Reading PRM file!\n";
    }
    EXPECT_NE(r.console.find(expected), std::string::npos) << r.console;
    return;
  }

  int stopCode = 0;
  switch (f.kind) {
    case memplat::kAllocate:
      stopCode = 2;
      break;
    case memplat::kOpen:
      stopCode = 1;
      break;
    case memplat::kSeek:
      stopCode = transferAfter(baseline, at) == memplat::kWrite ? 6 : 5;
      break;
    case memplat::kRead:
    case memplat::kLength:
      stopCode = 5;
      break;
    default:
      stopCode = 6;
      break;
  }
  uint32_t accepted = writesBefore(baseline, at);
  int finalCode = accepted == 0 ? stopCode : s.rename ? 10 : 11;
  if (notKept) finalCode = stopCode;

  if (accepted > 0 && s.reindexer && !notKept) {
    EXPECT_TRUE(r.reindexer);
    EXPECT_EQ(r.exitCode, 0);
  } else {
    EXPECT_FALSE(r.reindexer);
    EXPECT_EQ(r.exitCode, finalCode) << r.console;
    std::string tail = finalCode > 1 ? "\nErrorlevel: " + std::to_string(finalCode) + "\n" : "";
    EXPECT_EQ(r.console.substr(r.console.size() - std::min(tail.size(), r.console.size())), tail);
  }
  if (stopCode == 1) {
    EXPECT_NE(r.console.find("\nCould NOT Open " + path + " \nDone.\n\n"), std::string::npos)
        << r.console;
  } else {
    EXPECT_NE(r.console.find(stopMessage(stopCode)), std::string::npos) << r.console;
  }
  // The totals are those counted up to the failed operation.
  EXPECT_NE(r.console.find("\nDone.\n\n" + baseline.trace[at].totals), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find(totalsLine(accepted)), std::string::npos) << r.console;

  // Only the record writes accepted before the fault reached the file, each
  // the same as in the run without the fault.
  ASSERT_EQ(r.writes.size(), accepted);
  for (uint32_t i = 0; i < accepted; ++i) {
    EXPECT_EQ(r.writes[i].offset, baseline.writes[i].offset);
    EXPECT_EQ(r.writes[i].bytes, baseline.writes[i].bytes);
  }
  EXPECT_EQ(after.dat, applyWrites(baseline, accepted));
  ASSERT_LE(r.erased.size(), baseline.erased.size());
  EXPECT_TRUE(std::equal(r.erased.begin(), r.erased.end(), baseline.erased.begin()));
  invariants::Expectations expect;
  expect.kill = s.kill;
  expect.recordOffsets = &memdb::sampleDatabase().recordOffsets;
  EXPECT_EQ(invariants::check(memdb::sampleDatabase(), after, r, expect), "");
}

TEST(FaultInjectionTest, EveryFailedOperationEndsTheRunByItsRules) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    RunResult baseline = runScenario(s);
    memdb::DatabaseFiles baselineAfter = memdb::current();
    ASSERT_TRUE(baseline.ended || baseline.reindexer) << baseline.console;
    ASSERT_GT(baseline.writes.size(), 0u) << baseline.console;
    invariants::Expectations expect;
    expect.kill = s.kill;
    expect.recordOffsets = &memdb::sampleDatabase().recordOffsets;
    EXPECT_EQ(invariants::check(memdb::sampleDatabase(), baselineAfter, baseline, expect), "");

    std::string points;
    for (int k = 0; k < memplat::kFaultKinds; ++k) {
      FaultKind kind = static_cast<FaultKind>(k);
      uint32_t calls = baseline.calls[kind];
      points += std::string(" ") + memplat::faultName(kind) + " " + std::to_string(calls) + " (";
      std::map<std::string, int> perFile;
      for (const memplat::TraceEvent& e : baseline.trace) {
        if (e.kind == kind)
          ++perFile[e.path.empty() ? "no file" : e.path.substr(e.path.rfind('\\') + 1)];
      }
      for (const auto& [file, n] : perFile) points += file + " " + std::to_string(n) + ",";
      points.back() = ')';
      if (calls == 0) points += ")";
      for (uint32_t n = 1; n <= calls; ++n) {
        checkFaultedRun(s, baseline, {kind, n, 1});
        if (kind == memplat::kOpen) checkFaultedRun(s, baseline, {kind, n, 1000});
        if (HasFatalFailure()) return;
      }
    }
    std::printf("[ faults ] %s:%s\n", s.name, points.c_str());
  }
}

// A record write whose positioning fails is not attempted: the run ends with
// the write error (after the updates accepted before it, their errorlevel),
// and not one byte of FILESBBS.DAT is changed by that write.
TEST(FaultInjectionTest, PositioningFailureOnARecordWriteWritesNothing) {
  const Scenario& s = kScenarios[2];  // delete with /D!
  RunResult baseline = runScenario(s);
  ASSERT_GE(baseline.writes.size(), 2u);
  // The positioning that comes right before the second record write.
  size_t secondWrite = nthIndex(baseline, memplat::kWrite, 2);
  uint32_t seeks = 0;
  for (size_t i = 0; i < secondWrite; ++i) seeks += baseline.trace[i].kind == memplat::kSeek;

  memdb::install(memdb::sampleDatabase());
  memplat::memory().failNth(memplat::kSeek, seeks, 1);
  RunResult r = memplat::runProgramInMemory(s.args);
  EXPECT_EQ(r.exitCode, 11);
  EXPECT_NE(r.console.find("\nError Writing to File.\n\nDone.\n\n"), std::string::npos);
  EXPECT_NE(r.console.find("Updates Accepted : 1\n"), std::string::npos);
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(memdb::current().dat, applyWrites(baseline, 1));
}

}  // namespace
