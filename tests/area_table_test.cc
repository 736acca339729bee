// The area table end to end: both layouts of FILESBBS.ADX, the chunked read
// with records cut at a chunk end, short and odd-sized indexes, and the areas
// that the run description then lists.
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::AdxLayout;
using dbwriter::AreaIndex;
using dbwriter::Bytes;

class AreaTableTest : public EachBuildTest {
 protected:
  // A database with the given area index and empty SYSFILE.DAT and
  // FILESBBS.DAT: the scan finds no records.
  void writeIndex(const Bytes& index) {
    kade.writeDatabase({});
    kade.writeDbFile("FILESBBS.ADX", index);
  }

  std::vector<std::string> renameIn(const std::vector<std::string>& areas) {
    std::vector<std::string> args = {"A.ZIP", "B.ZIP"};
    args.insert(args.end(), areas.begin(), areas.end());
    return args;
  }

  // Runs over the areas given and expects the description, the missing-area
  // lines and a scan through the table entries.
  void expectAreas(const std::vector<std::string>& areas, const std::string& description,
                   const std::string& missing, const std::vector<uint16_t>& entries,
                   uint16_t totalAreasFound) {
    kade.expectRun(renameIn(areas),
                   kade.runStart() + "\nChanging A.ZIP to B.ZIP in " + description + "\n" +
                       missing + kade.endAfterProcessing(entries, totalAreasFound),
                   0);
  }
};
KADE_FOR_EACH_BUILD(AreaTableTest);

Bytes threeAreas(AreaIndex index, size_t trailing) {
  index.add(1, 0).add(2, 64).add(3, 128);
  return index.trailing(Bytes(trailing, 0x07)).bytes();
}

TEST_P(AreaTableTest, BothLayoutsAreToldByByte3) {
  struct Case {
    const char* why;
    Bytes index;
  };
  const Case cases[] = {
      {"new layout", threeAreas(AreaIndex(AdxLayout::kNew), 7)},
      {"new layout, byte 3 above 127", threeAreas(AreaIndex(AdxLayout::kNew, 0xFF), 0)},
      {"old layout", threeAreas(AreaIndex(AdxLayout::kOld), 10)},
      {"old layout, byte 3 is 1", threeAreas(AreaIndex(AdxLayout::kOld, 1), 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeIndex(c.index);
    expectAreas({"3", "2"}, "Areas 2, 3.", "", {2, 3}, 3);
  }
}

TEST_P(AreaTableTest, OnlyWholeRecordsCount) {
  // 22 bytes whose byte 3 is below 2: one old-layout record, 4 bytes left.
  writeIndex(AreaIndex(AdxLayout::kOld, 1).add(5, 0).trailing(Bytes(4, 0)).bytes());
  expectAreas({"5"}, "Area 5.", "", {5}, 1);

  // A cut record at the end that would hold area 9 is no record.
  Bytes tail(21, 0);
  dbwriter::put16(&tail, 0, 9);
  dbwriter::put8(&tail, 3, 2);
  writeIndex(AreaIndex(AdxLayout::kNew).add(1, 0).add(2, 64).trailing(tail).bytes());
  expectAreas({"9"}, "Area [No Area Found]", "Area 9 not found.\n", {}, 2);
}

TEST_P(AreaTableTest, EntriesFollowTheIndex) {
  writeIndex(AreaIndex(AdxLayout::kNew).add(4, 0).add(4, 64).add(6, 128).bytes());
  // Each index record fills one entry while room is left.
  expectAreas({"4", "4"}, "Areas 4, 4.", "", {4, 4}, 3);
  expectAreas({"4"}, "Area 4.", "", {4}, 3);
  // With /A the numbers are ignored and every record is taken.
  expectAreas({"/A", "6", "9"}, "All Areas.", "", {4, 4, 6}, 3);
}

TEST_P(AreaTableTest, RecordsCutAtTheChunkEndAreReadAgain) {
  struct Case {
    AdxLayout layout;
    uint16_t records;
    std::vector<std::string> areas;  // first, cut in chunk 1, cut in chunk 2, last
    const char* description;
    std::vector<uint16_t> entries;
  };
  const Case cases[] = {
      // 93 new records (2046 bytes) fill the first 2048-byte chunk.
      {AdxLayout::kNew,
       200,
       {"1199", "1186", "1093", "1000"},
       "Areas 1000, 1093, 1186, 1199.",
       {1000, 1093, 1186, 1199}},
      // 113 old records (2034 bytes).
      {AdxLayout::kOld,
       250,
       {"1113", "1249", "1000", "1226"},
       "Areas 1000, 1113, 1226, 1249.",
       {1000, 1113, 1226, 1249}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    AreaIndex index(c.layout);
    for (uint16_t i = 0; i < c.records; ++i) index.add(static_cast<uint16_t>(1000 + i), i * 64u);
    writeIndex(index.bytes());
    std::vector<std::string> args = {"/B1"};
    args.insert(args.end(), c.areas.begin(), c.areas.end());
    expectAreas(args, c.description, "", c.entries, c.records);
  }
}

TEST_P(AreaTableTest, IndexShorterThanOneNewRecordIsAReadError) {
  Bytes oneOldRecord = AreaIndex(AdxLayout::kOld).add(1, 0).bytes();
  Bytes cutNewRecord = AreaIndex(AdxLayout::kNew).add(1, 0).bytes();
  cutNewRecord.pop_back();
  for (const Bytes& index : {Bytes(), oneOldRecord, cutNewRecord}) {
    SCOPED_TRACE(index.size());
    writeIndex(index);
    kade.expectRun(renameIn({"1"}), kade.runStart() + kade.finishLines(5, 0), 5);
  }
}

TEST_P(AreaTableTest, NoAreaGivenEndsTheRunWithCode1) {
  writeIndex(threeAreas(AreaIndex(AdxLayout::kNew), 0));
  kade.expectRun(renameIn({"/Q"}),
                 kade.runStart() + "\nNo areas to process." + kade.finishLines(1, 3), 1);
}

}  // namespace
}  // namespace kadetest
