// The record walk on its own: which records of an area it hands over, in
// which order, and which notes it gives where it passes over something or
// ends an area early; a failed read. Over real files through the host
// services, with small chunks so that records meet the chunk ends.
#include "filesdb/record_walk.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/services.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::Bytes;
using dbwriter::FileEntry;
using dbwriter::FilesDat;

FileEntry record(uint16_t area, const std::string& name, size_t text1 = 0) {
  FileEntry e;
  e.areaNumber = area;
  e.fileName = name;
  e.text1.assign(text1, 'd');
  return e;
}

// What the walk handed over, one text per event: "NAME@offset" for a
// record, "note K@offset>value" for a note.
void takeRecord(void* context, const uint8_t* recordStart, uint32_t offset) {
  FileRecord record;
  copyFixedPart(&record, recordStart);
  char name[kFileNameFieldSize];
  storedFileName(&record, name);
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + "@" +
                                                             std::to_string(offset));
}

void takeNote(void* context, WalkNote note, uint32_t offset, uint32_t value) {
  static_cast<std::vector<std::string>*>(context)->push_back(
      "note " + std::to_string(note) + "@" + std::to_string(offset) + ">" + std::to_string(value));
}

struct WalkCase {
  std::string why;
  Bytes dat;
  uint16_t area;
  uint32_t first;
  uint16_t chunkSize;
  std::vector<std::string> events;
};

std::vector<WalkCase> walkCases() {
  std::vector<WalkCase> cases;
  {
    // 0: A (75 bytes), 75: B, 150: other area, 225: C, 300: other area.
    FilesDat dat;
    dat.add(record(1, "A", 11));
    uint32_t b = dat.add(record(1, "B", 11));
    dat.add(record(2, "X", 11));
    uint32_t c = dat.add(record(1, "C", 11));
    dat.add(record(2, "Y", 11));
    dat.setContinuation(b, c);
    cases.push_back({"a continuation is followed at the record of another area",
                     dat.bytes(),
                     1,
                     0,
                     2048,
                     {"A@0", "B@75", "note 3@150>225", "C@225"}});
    dat.setContinuation(c, 75);
    cases.push_back({"a continuation that leads back is not followed",
                     dat.bytes(),
                     1,
                     0,
                     2048,
                     {"A@0", "B@75", "note 3@150>225", "C@225", "note 4@300>75"}});
  }
  {
    FilesDat dat;
    dat.add(record(1, "A", 11));
    dat.add(record(1, "B", 11));
    Bytes cut = dat.bytes();
    cut.resize(cut.size() - 1);
    cases.push_back({"the file ends inside a record", cut, 1, 0, 2048, {"A@0", "note 1@75>0"}});
    cut.resize(100);
    cases.push_back({"the file ends inside a fixed part", cut, 1, 0, 2048, {"A@0", "note 1@75>0"}});
  }
  {
    // With 2048-byte chunks, a 75-byte record at 2025 meets the chunk end and
    // is read again at the start of the next chunk: no note.
    FilesDat dat;
    dat.add(record(1, "A", 2025 - 64));
    dat.add(record(1, "B", 11));
    dat.add(record(2, "X"));
    cases.push_back({"a record cut by the chunk end is read again",
                     dat.bytes(),
                     1,
                     0,
                     2048,
                     {"A@0", "B@2025"}});
  }
  {
    FilesDat dat;
    dat.add(record(1, "A"));
    uint32_t big = dat.add(record(1, "BIG", 3000));
    dat.add(record(1, "C"));
    dat.add(record(2, "X"));
    cases.push_back({"a record longer than a chunk is passed over",
                     dat.bytes(),
                     1,
                     0,
                     2048,
                     {"A@0", "note 2@" + std::to_string(big) + ">0", "C@3128"}});
  }
  {
    FilesDat dat;
    dat.add(record(1, "A"));
    cases.push_back({"a first record offset at the end of the file",
                     dat.bytes(),
                     1,
                     64,
                     2048,
                     {"note 0@64>0"}});
    cases.push_back({"a first record of another area", dat.bytes(), 2, 0, 2048, {}});
  }
  {
    // Area 1 runs 0, then 256 (through A's continuation), then 128 (through
    // B's): the run from 128 comes to the records walked from 256 and ends.
    FilesDat dat;
    uint32_t a = dat.add(record(1, "A"));  // 0
    dat.add(record(2, "X"));               // 64
    dat.add(record(1, "C"));               // 128
    dat.add(record(1, "D"));               // 192
    uint32_t b = dat.add(record(1, "B"));  // 256
    dat.add(record(2, "Y"));               // 320
    dat.setContinuation(a, 256);
    dat.setContinuation(b, 128);
    cases.push_back(
        {"a run that comes to records already walked ends the area",
         dat.bytes(),
         1,
         0,
         2048,
         {"A@0", "note 3@64>256", "B@256", "note 3@320>128", "C@128", "D@192", "note 6@256>0"}});
  }
  return cases;
}

TEST(RecordWalkTest, HandsOverTheRecordsAndNotesOfAnArea) {
  for (const WalkCase& c : walkCases()) {
    SCOPED_TRACE(c.why);
    ScratchDir scratch;
    scratch.write("FILESBBS.DAT", c.dat);
    RecordWalk walk;
    walk.handle = sysOpen(scratch.hostPath("FILESBBS.DAT").c_str(), kOpenReadDenyNone);
    ASSERT_GT(walk.handle, 2);
    ASSERT_TRUE(fileLength(walk.handle, &walk.fileLength));
    walk.chunkSize = c.chunkSize;
    std::vector<uint8_t> buffer(c.chunkSize + 2u);
    walk.buffer = buffer.data();
    std::vector<std::string> events;
    WalkVisitor visitor = {takeRecord, takeNote, &events};
    EXPECT_TRUE(walkAreaRecords(&walk, c.area, c.first, &visitor));
    EXPECT_EQ(events, c.events);
    closeFile(walk.handle);
  }
}

// One walk after another over the same file and buffer: an area that begins
// where the walk before stopped takes its bytes from the buffer (a change on
// disk since is not seen); one that begins before that point, or a walk that
// does not carry its chunk over, reads afresh.
TEST(RecordWalkTest, AnAreaBeginningWhereTheLastWalkStoppedTakesTheBufferedChunk) {
  FilesDat dat;
  dat.add(record(1, "A.ZIP"));  // 0
  dat.add(record(1, "B.ZIP"));  // 64
  dat.add(record(2, "C.ZIP"));  // 128
  dat.add(record(3, "E.ZIP"));  // 192
  Bytes changed = dat.bytes();
  changed[0 + 2] = 'X';    // A.ZIP becomes X.ZIP
  changed[128 + 2] = 'Y';  // C.ZIP becomes Y.ZIP
  struct Case {
    bool carries;
    uint16_t secondArea;
    uint32_t secondFirst;
    std::vector<std::string> second;
  } cases[] = {
      {true, 2, 128, {"C.ZIP@128"}},
      {false, 2, 128, {"Y.ZIP@128"}},
      {true, 1, 0, {"X.ZIP@0", "B.ZIP@64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondArea);
    ScratchDir scratch;
    scratch.write("FILESBBS.DAT", dat.bytes());
    RecordWalk walk;
    walk.handle = sysOpen(scratch.hostPath("FILESBBS.DAT").c_str(), kOpenReadDenyNone);
    ASSERT_GT(walk.handle, 2);
    ASSERT_TRUE(fileLength(walk.handle, &walk.fileLength));
    walk.chunkSize = 1024;
    walk.chunkCarriesOver = c.carries;
    std::vector<uint8_t> buffer(1026);
    walk.buffer = buffer.data();
    std::vector<std::string> events;
    WalkVisitor visitor = {takeRecord, takeNote, &events};
    EXPECT_TRUE(walkAreaRecords(&walk, 1, 0, &visitor));
    EXPECT_EQ(events, (std::vector<std::string>{"A.ZIP@0", "B.ZIP@64"}));
    scratch.write("FILESBBS.DAT", changed);
    events.clear();
    EXPECT_TRUE(walkAreaRecords(&walk, c.secondArea, c.secondFirst, &visitor));
    EXPECT_EQ(events, c.second);
    closeFile(walk.handle);
  }
}

TEST(RecordWalkTest, AFailedReadEndsTheWalk) {
  RecordWalk walk;
  walk.handle = 30000;  // no such handle
  walk.fileLength = 1000;
  walk.chunkSize = 2048;
  std::vector<uint8_t> buffer(2050);
  walk.buffer = buffer.data();
  std::vector<std::string> events;
  WalkVisitor visitor = {takeRecord, takeNote, &events};
  EXPECT_FALSE(walkAreaRecords(&walk, 1, 0, &visitor));
  EXPECT_EQ(events, std::vector<std::string>{"note 7@0>0"});
}

}  // namespace
}  // namespace kadetest
