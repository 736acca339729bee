// The property test: random small databases (several areas, continuations,
// records cut at chunk ends, own directories, files present or not) and
// random valid command lines, each run on the in-memory platform, one in
// five with a system operation that fails; after each run the invariants of
// testing/run_invariants.h hold, the choice of records for the run's operation
// and names among them, every write is at a record of the file, and (without
// a failure) only files of records that are deleted afterwards were erased,
// only with kill. A run is also repeated now and then with another chunk
// size, which must change nothing it does. The checker is tested first on
// runs made up to break one invariant each.
//
// The seed is fixed; KADE_PROPERTY_SEED=N (and KADE_PROPERTY_RUNS=N) run
// another one. A failure names the seed and the run to repeat it.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/memory_database.h"
#include "testing/memory_platform.h"
#include "testing/run_invariants.h"
#include "tools/database_writer.h"

namespace {

const uint32_t kDefaultSeed = 1224;
const uint32_t kDefaultRuns = 3000;

const char* const kNames[] = {"A.ZIP",  "B.ZIP",    "OLD1.ZIP", "OLD2.ZIP", "NEW1.ZIP",
                              "README", "FILE.TXT", "X.ARC",    "OLD1.ARC", "LONGNAME.ZIP"};
const char kOtherDir[] = "C:\\OTHER\\";

uint32_t envNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                          : fallback;
}

struct RandomDatabase {
  memdb::DatabaseFiles files;
  std::vector<std::string> directories;  // of each record, in file order
  bool otherDirExists = false;
  std::vector<std::string> otherFiles;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }

  dbwriter::FileEntry record(uint16_t area, std::string* dir) {
    dbwriter::FileEntry e;
    e.areaNumber = area;
    e.fileName = kNames[below(sizeof kNames / sizeof kNames[0])];
    if (chance(5)) e.fileName = "lower.zip";
    e.downloadPriv = static_cast<uint8_t>(below(4));
    e.fileSize = below(100000);
    e.fileDate = static_cast<uint16_t>(rng_());
    e.fileTime = static_cast<uint16_t>(rng_());
    static const uint16_t kFlags[] = {dbwriter::kRecMissing,
                                      dbwriter::kRecDeleted,
                                      dbwriter::kRecExempt,
                                      dbwriter::kRecSkip,
                                      0x0001,
                                      0x8000};
    for (uint16_t flag : kFlags) {
      if (chance(20)) e.recordFlags |= flag;
    }
    e.text1 = std::string(chance(50) ? below(40) : below(900), 't');
    e.text3 = std::string(below(20), 'u');
    *dir = "C:\\FILES\\";
    if (chance(15)) {
      e.filePath = kOtherDir;
      *dir = kOtherDir;
    }
    for (int i = 0; i < 10; ++i) e.free1.push_back(static_cast<uint8_t>(rng_()));
    for (int i = 0; i < 20; ++i) e.free2.push_back(static_cast<uint8_t>(rng_()));
    return e;
  }

  RandomDatabase database() {
    RandomDatabase db;
    std::vector<uint16_t> areas;
    uint32_t areaCount = 1 + below(4);
    while (areas.size() < areaCount) {
      uint16_t n = static_cast<uint16_t>(1 + below(12));
      if (std::find(areas.begin(), areas.end(), n) == areas.end()) areas.push_back(n);
    }
    // Each area: a first run and, sometimes, a second run further on that
    // the last record of the first run continues to.
    struct Run {
      uint16_t area;
      uint32_t records;
    };
    std::vector<Run> firstRuns;
    std::vector<Run> laterRuns;
    for (uint16_t area : areas) {
      firstRuns.push_back({area, below(7)});
      if (chance(40)) laterRuns.push_back({area, 1 + below(4)});
    }
    std::shuffle(laterRuns.begin(), laterRuns.end(), rng_);

    dbwriter::FilesDat dat;
    std::vector<std::pair<uint16_t, uint32_t>> firstOffsets;  // area, offset
    std::vector<std::pair<uint16_t, uint32_t>> lastOfFirstRun;
    auto addRun = [&](const Run& run, uint32_t* first, uint32_t* last) {
      *first = dat.size();
      *last = 0xFFFFFFFFu;
      for (uint32_t i = 0; i < run.records; ++i) {
        std::string dir;
        dbwriter::FileEntry e = record(run.area, &dir);
        uint32_t at = dat.add(e);
        db.files.recordOffsets.push_back(at);
        db.directories.push_back(dir);
        *last = at;
      }
    };
    for (const Run& run : firstRuns) {
      uint32_t first = 0;
      uint32_t last = 0;
      addRun(run, &first, &last);
      firstOffsets.push_back({run.area, first});
      lastOfFirstRun.push_back({run.area, last});
    }
    for (const Run& run : laterRuns) {
      uint32_t first = 0;
      uint32_t last = 0;
      addRun(run, &first, &last);
      for (auto& [area, lastAt] : lastOfFirstRun) {
        if (area == run.area && lastAt != 0xFFFFFFFFu) dat.setContinuation(lastAt, first);
      }
    }
    if (chance(10)) dat.append(dbwriter::Bytes(below(64), 0x11));  // a cut record at the end
    db.files.dat = dat.bytes();

    dbwriter::AreaIndex adx(chance(30) ? dbwriter::AdxLayout::kOld : dbwriter::AdxLayout::kNew);
    for (auto& [area, offset] : firstOffsets) adx.add(area, offset);
    if (chance(20)) adx.add(40, dat.size());
    db.files.adx = adx.bytes();

    dbwriter::SysFile sys;
    for (uint16_t area : areas) {
      dbwriter::AreaDefinition definition;
      definition.areaNumber = area;
      definition.downloadPriv = static_cast<uint8_t>(below(4));
      definition.downloadPath = memdb::kFilesDir;
      sys.add(definition);
    }
    db.files.sys = sys.bytes();
    db.files.prm = memdb::sampleDatabase().prm;

    for (const char* name : kNames) {
      if (chance(40)) db.files.downloadFiles.push_back(name);
    }
    db.otherDirExists = chance(50);
    for (const char* name : kNames) {
      if (db.otherDirExists && chance(30)) db.otherFiles.push_back(name);
    }
    return db;
  }

  std::vector<std::string> commandLine(bool* kill, invariants::Operation* operation) {
    static const char* const kRenames[][2] = {{"A.ZIP", "B.ZIP"},     {"OLD1.ZIP", "NEW1.ZIP"},
                                              {"*.ZIP", "*.ARC"},     {"OLD?.ZIP", "NEW?.*"},
                                              {"OLD*.*", "X*.*"},     {"README", "READ*"},
                                              {"lower.zip", "C.ZIP"}, {"*.ZIP", "????????.Z?"}};
    static const char* const kPatterns[] = {"*.ZIP",  "A.ZIP", "OLD?.*",   "*.*",
                                            "README", "*",     "LONG*.ZIP"};
    using invariants::Operation;
    static const struct {
      const char* option;
      Operation operation;
    } kOperations[] = {{"/D", Operation::kDelete},          {"/D!", Operation::kDelete},
                       {"/DU", Operation::kUndelete},       {"/C", Operation::kClean},
                       {"/CQ", Operation::kClean},          {"/CA", Operation::kClean},
                       {"/DPR", Operation::kPrivilegeReset}};
    std::vector<std::string> args;
    *kill = false;
    uint32_t op = below(9);
    if (op < 2) {
      const auto& pair = kRenames[below(sizeof kRenames / sizeof kRenames[0])];
      args = {pair[0], pair[1]};
      *operation = Operation::kRename;
    } else {
      args = {kPatterns[below(sizeof kPatterns / sizeof kPatterns[0])], kOperations[op - 2].option};
      *kill = op - 2 == 1;
      *operation = kOperations[op - 2].operation;
    }
    if (chance(40)) {
      args.push_back("/A");
    } else {
      uint32_t n = 1 + below(3);
      for (uint32_t i = 0; i < n; ++i) args.push_back(std::to_string(1 + below(12)));
    }
    static const char* const kBuffers[] = {"/B1", "/B2", "/B32"};
    if (chance(60)) args.push_back(kBuffers[below(3)]);
    if (chance(20)) args.push_back("/Q");
    if (chance(20)) args.push_back("/RD");
    std::shuffle(args.begin() + 2, args.end(), rng_);
    return args;
  }

 private:
  std::mt19937 rng_;
};

// One made-up run over two records, A.ZIP and B.ZIP of area 1 with
// privilege 2: its one write changes the record named at into what change
// makes of it; the checker is told the operation and the names.
struct MadeUpRun {
  const char* why;
  invariants::Operation operation;
  const char* oldName;
  const char* newName;
  const char* at;
  void (*change)(memplat::Bytes* fixedPart);
  const char* broken;  // what the checker must say, "" when nothing is broken
};

void markDeleted(memplat::Bytes* p) {
  (*p)[24] |= dbwriter::kRecDeleted;
}
void renameToC(memplat::Bytes* p) {
  (*p)[2] = 'C';
}
void renameToB(memplat::Bytes* p) {
  (*p)[2] = 'B';
}
void raisePrivilege(memplat::Bytes* p) {
  (*p)[15] = 9;
}
void deleteAndRename(memplat::Bytes* p) {
  markDeleted(p);
  renameToC(p);
}

TEST(RunPropertiesTest, TheCheckerRefusesTheWrongRecordsAndChanges) {
  using invariants::Operation;
  const MadeUpRun kRuns[] = {
      {"an exact delete", Operation::kDelete, "a.zip", "", "A.ZIP", markDeleted, ""},
      {"an exact rename", Operation::kRename, "A.ZIP", "B.ZIP", "A.ZIP", renameToB, ""},
      {"a privilege reset", Operation::kPrivilegeReset, "*.ZIP", "", "B.ZIP", raisePrivilege, ""},
      {"a wildcard rename", Operation::kRename, "*.ZIP", "C*.*", "A.ZIP", renameToC, ""},
      {"an exact delete of another record", Operation::kDelete, "A.ZIP", "", "B.ZIP", markDeleted,
       "the record of B.ZIP written, not one of A.ZIP"},
      {"an exact rename of another record", Operation::kRename, "B.ZIP", "C.ZIP", "A.ZIP",
       renameToC, "the record of A.ZIP written, not one of B.ZIP"},
      {"an exact rename to another name", Operation::kRename, "A.ZIP", "B.ZIP", "A.ZIP", renameToC,
       "the record renamed to C.ZIP, not B.ZIP"},
      {"a delete that renames", Operation::kDelete, "*.ZIP", "", "A.ZIP", deleteAndRename,
       "the name changed by a run that renames nothing"},
      {"an undelete that renames", Operation::kUndelete, "*.*", "", "B.ZIP", renameToC,
       "the name changed by a run that renames nothing"},
      {"a clean that sets a privilege", Operation::kClean, "A.ZIP", "", "A.ZIP", raisePrivilege,
       "the privilege changed by a run that resets none"},
      {"a rename that sets a privilege", Operation::kRename, "A.ZIP", "B.ZIP", "A.ZIP",
       [](memplat::Bytes* p) {
         renameToB(p);
         raisePrivilege(p);
       },
       "the privilege changed by a run that resets none"},
  };
  dbwriter::FilesDat dat;
  std::vector<uint32_t> offsets;
  for (const char* name : {"A.ZIP", "B.ZIP"}) {
    dbwriter::FileEntry e;
    e.areaNumber = 1;
    e.fileName = name;
    e.downloadPriv = 2;
    offsets.push_back(dat.add(e));
  }
  memdb::DatabaseFiles before;
  before.dat = dat.bytes();
  before.recordOffsets = offsets;
  for (const MadeUpRun& run : kRuns) {
    SCOPED_TRACE(run.why);
    uint32_t at = offsets[run.at[0] == 'A' ? 0 : 1];
    memplat::Bytes part = dbwriter::fixedPartAt(before.dat, at);
    run.change(&part);
    memplat::RunResult result;
    result.ended = true;
    result.exitCode = 0;
    result.writes.push_back({memplat::normalisePath(memdb::kDatPath), at, part});
    memdb::DatabaseFiles after = before;
    std::copy(part.begin(), part.end(), after.dat.begin() + at);
    invariants::Expectations expect;
    expect.recordOffsets = &offsets;
    expect.operation = run.operation;
    expect.oldName = run.oldName;
    expect.newName = run.newName;
    std::string broken = invariants::check(before, after, result, expect);
    std::string expected;
    if (run.broken[0] != '\0') {
      expected = "write 0 (64 bytes at " + std::to_string(at) + " of " + result.writes[0].path;
      expected += "): ";
      expected += run.broken;
    }
    EXPECT_EQ(broken, expected);
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += " " + a;
  return text;
}

TEST(RunPropertiesTest, RandomRunsKeepTheInvariants) {
  uint32_t seed = envNumber("KADE_PROPERTY_SEED", kDefaultSeed);
  uint32_t runs = envNumber("KADE_PROPERTY_RUNS", kDefaultRuns);
  Generator gen(seed);
  uint32_t changed = 0;
  std::set<int> codes;
  for (uint32_t i = 0; i < runs; ++i) {
    RandomDatabase db = gen.database();
    bool kill = false;
    invariants::Operation operation = invariants::Operation::kUnknown;
    std::vector<std::string> args = gen.commandLine(&kill, &operation);
    bool reindexer = gen.chance(50);
    bool taskActive = gen.chance(3);  // now and then the task is active
    memplat::MemoryPlatform& m = memplat::memory();
    auto prepare = [&]() {
      memdb::install(db.files);
      m.setReindexerPresent(reindexer);
      if (db.otherDirExists) m.putDirectory(kOtherDir);
      for (const std::string& name : db.otherFiles) {
        m.putFile(kOtherDir + name, memplat::Bytes(7, 'o'), 0x2222, 0x3333);
      }
      if (taskActive) m.putFile("C:\\DB\\ACTIVE00.DAT", {});
    };
    prepare();
    // One run in five meets a failing system operation on the way.
    bool faulted = gen.chance(20);
    if (faulted) {
      m.failNth(static_cast<memplat::FaultKind>(gen.below(memplat::kFaultKinds)), 1 + gen.below(20),
                gen.chance(50) ? 1 : 1000);
    }
    memplat::RunResult r = memplat::runProgramInMemory(args);
    memdb::DatabaseFiles after = memdb::current();

    // The files the run may erase: those of records deleted afterwards.
    std::set<std::string> erasable;
    for (size_t k = 0; k < db.files.recordOffsets.size(); ++k) {
      uint32_t at = db.files.recordOffsets[k];
      uint16_t flags = static_cast<uint16_t>(after.dat[at + 24] | (after.dat[at + 25] << 8));
      if (!(flags & dbwriter::kRecDeleted)) continue;
      const char* field = reinterpret_cast<const char*>(&after.dat[at + 2]);
      std::string name(field, strnlen(field, 13));
      erasable.insert(memplat::normalisePath(db.directories[k] + name));
    }
    invariants::Expectations expect;
    expect.kill = kill;
    expect.recordOffsets = &db.files.recordOffsets;
    expect.operation = operation;
    expect.oldName = args[0];
    if (operation == invariants::Operation::kRename) expect.newName = args[1];
    // A kill erases the file before it writes the record, so a record write
    // that fails leaves the file of a record that is not marked deleted
    // erased.
    if (!faulted) expect.erasable = &erasable;
    std::string broken = invariants::check(db.files, after, r, expect);
    ASSERT_EQ(broken, "") << "seed " << seed << ", run " << i << ":" << joined(args) << "\n"
                          << r.console;
    // Every record fits the smallest chunk, so the chunk size changes
    // nothing the run does: the same run with another /B gives the same
    // text, writes, erasures and end.
    if (!faulted && gen.chance(30)) {
      std::vector<std::string> other;
      for (const std::string& a : args) {
        if (a.compare(0, 2, "/B") != 0) other.push_back(a);
      }
      static const char* const kOtherBuffers[] = {"/B1", "/B3", "/B32", "/B7"};
      other.push_back(kOtherBuffers[gen.below(4)]);
      prepare();
      memplat::RunResult again = memplat::runProgramInMemory(other);
      std::string where = "seed " + std::to_string(seed) + ", run " + std::to_string(i) + ":" +
                          joined(args) + " against" + joined(other);
      ASSERT_EQ(again.console, r.console) << where;
      ASSERT_EQ(again.exitCode, r.exitCode) << where;
      ASSERT_EQ(again.writes.size(), r.writes.size()) << where;
      for (size_t w = 0; w < r.writes.size(); ++w) {
        ASSERT_EQ(again.writes[w].offset, r.writes[w].offset) << where;
        ASSERT_EQ(again.writes[w].bytes, r.writes[w].bytes) << where;
      }
      ASSERT_EQ(again.erased, r.erased) << where;
      ASSERT_EQ(memdb::current().dat, after.dat) << where;
    }
    changed += !r.writes.empty();
    codes.insert(r.exitCode);
  }
  std::string seen;
  for (int code : codes) seen += " " + std::to_string(code);
  std::printf("[ properties ] seed %u: %u runs, %u wrote records, exit codes%s\n", seed, runs,
              changed, seen.c_str());
  // The runs reach the database and end in more than one way.
  if (runs >= 1000) {
    EXPECT_GT(changed, runs / 10);
    EXPECT_GE(codes.size(), 3u);
  }
}

}  // namespace
