// The in-memory platform itself: a run that does not end is cut off at the
// call budget and the next run starts afresh; a failed operation moves no
// byte; the process end hands back the exit code and the console text.
#include "testing/memory_platform.h"

#include <gtest/gtest.h>

#include "testing/memory_database.h"

namespace {

TEST(MemoryPlatformTest, RunBeyondTheCallBudgetIsCutOffAndTheNextStartsAfresh) {
  memdb::install(memdb::sampleDatabase());
  memplat::memory().setCallBudget(40);
  memplat::RunResult stuck = memplat::runProgramInMemory({"OLD1.ZIP", "NEW1.ZIP", "1"});
  EXPECT_TRUE(stuck.stuck);
  EXPECT_FALSE(stuck.ended);

  memdb::install(memdb::sampleDatabase());
  memplat::RunResult r = memplat::runProgramInMemory({"OLD1.ZIP", "NEW1.ZIP", "1"});
  EXPECT_FALSE(r.stuck);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.blocksLeft, 0u);
  EXPECT_EQ(r.openLeft, 0u);
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0].bytes.size(), 64u);
  EXPECT_NE(r.console.find("\nErrorlevel: 10\n"), std::string::npos);
}

TEST(MemoryPlatformTest, FailedWriteMovesNoByteAndAFailedReadIsSeen) {
  memdb::install(memdb::sampleDatabase());
  memplat::memory().failNth(memplat::kWrite, 1);
  memplat::RunResult r = memplat::runProgramInMemory({"OLD1.ZIP", "NEW1.ZIP", "1"});
  EXPECT_TRUE(r.injected);
  EXPECT_TRUE(r.writes.empty());
  EXPECT_EQ(memdb::current().dat, memdb::sampleDatabase().dat);
  EXPECT_EQ(r.exitCode, 6);

  // The first read is the parameter file's header: the run sees it fail.
  memdb::install(memdb::sampleDatabase());
  memplat::memory().failNth(memplat::kRead, 1);
  r = memplat::runProgramInMemory({"OLD1.ZIP", "NEW1.ZIP", "1"});
  EXPECT_EQ(r.faultPath, memplat::normalisePath(memdb::kPrmPath));
  EXPECT_NE(r.console.find("Error Reading PRM file!\n"), std::string::npos);
  EXPECT_EQ(r.exitCode, 10);
}

}  // namespace
