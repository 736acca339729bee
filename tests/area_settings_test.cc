// The area download settings end to end: SYSFILE.DAT read in chunks with
// records across the chunk ends, the short tail that ends a pass, and the
// records that leave a pass no way forward and end the run with code 5
// before the database is opened for writing.
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

using dbwriter::AreaDefinition;
using dbwriter::Bytes;
using dbwriter::SysFile;

class AreaSettingsTest : public EachBuildTest {};
KADE_FOR_EACH_BUILD(AreaSettingsTest);

AreaDefinition definition(uint16_t area, int32_t recordLength = -1, uint8_t priv = 20) {
  AreaDefinition d;
  d.areaNumber = area;
  d.downloadPriv = priv;
  d.first = "Files of area " + std::to_string(area);
  d.second = "x";
  d.downloadPath = "C:\\FILES\\A" + std::to_string(area) + "\\";
  d.recordLength = recordLength;
  return d;
}

// A definition padded to length bytes in all.
AreaDefinition ofLength(uint16_t area, size_t length) {
  AreaDefinition d = definition(area);
  d.padding =
      length - dbwriter::kSysFixedSize - d.first.size() - d.second.size() - d.downloadPath.size();
  return d;
}

Bytes records(const std::vector<AreaDefinition>& definitions) {
  SysFile sys;
  for (const AreaDefinition& d : definitions) sys.add(d);
  return sys.bytes();
}

struct SettingsCase {
  const char* why;
  Bytes sysfile;
  std::vector<std::string> options;
  bool readError;
};

// The run works on areas 1 and 2, so a pass reads on until it has seen a
// record of each, or to the end of the file.
TEST_P(AreaSettingsTest, PassesEndOnlyWhereTheyCan) {
  Bytes withTail = records({definition(1)});
  withTail.insert(withTail.end(), 125, 0x01);
  std::vector<AreaDefinition> straddling;
  for (uint16_t i = 0; i < 40; ++i)
    straddling.push_back(definition(static_cast<uint16_t>(100 + i)));
  straddling.push_back(definition(1));
  straddling.push_back(definition(2));
  AreaDefinition pathPastRecord = definition(1);
  pathPastRecord.downloadPathLength = 250;
  const SettingsCase cases[] = {
      {"empty file", {}, {}, false},
      {"a tail shorter than a fixed part", withTail, {}, false},
      {"records across the ends of 2048-byte chunks", records(straddling), {"/B1"}, false},
      {"a path length past the record's end", records({pathPastRecord}), {}, false},
      {"a record as long as the buffer", records({ofLength(1, 6144)}), {"/B3"}, false},
      {"a record longer than the buffer", records({ofLength(1, 6144)}), {}, true},
      {"a record that runs past the end of the file",
       records({definition(3), definition(1, 400)}),
       {},
       true},
      {"a record length below the fixed part", records({definition(1, 125)}), {}, true},
      {"a record length of 0", records({definition(3, 0), definition(1)}), {}, true},
      // Once every area has its record the pass reads no further.
      {"a bad record behind the last match",
       records({definition(2), definition(1), definition(3, 0)}),
       {},
       false},
  };
  kade.writeDatabase({{1, 2}});
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.why);
    kade.writeDbFile("SYSFILE.DAT", c.sysfile);
    std::vector<std::string> args = {"A.ZIP", "B.ZIP", "2", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string start = kade.runStart() + "\nChanging A.ZIP to B.ZIP in Areas 1, 2.\n";
    if (c.readError) {
      kade.expectRun(args, start + "\nProcessing " + kade.finishLines(5, 2), 5);
    } else {
      kade.expectRun(args, start + kade.endAfterProcessing({1, 2}, 2), 0);
    }
  }
}

struct FileAt {
  uint16_t area;
  uint8_t downloadPriv;
};

struct PrivilegeCase {
  const char* why;
  std::vector<AreaDefinition> definitions;
  std::vector<FileAt> files;      // the records of FILESBBS.DAT, in order
  std::vector<size_t> indexed;    // the files that begin an area, in index order
  std::vector<std::string> args;  // after the name and /DPR
  std::vector<uint16_t> entries;
  const char* areas;
};

// The privilege reset shows what each area got: a record that already has
// its area's privilege is selected but not written (counted as cancelled),
// so a run in which every record holds the privilege its area should get
// writes nothing.
TEST_P(AreaSettingsTest, EachAreaGetsThePrivilegeOfItsFirstMatchingEntry) {
  std::vector<AreaDefinition> straddling;
  for (uint16_t i = 0; i < 40; ++i) {
    straddling.push_back(definition(static_cast<uint16_t>(100 + i)));
  }
  straddling.push_back(definition(1, -1, 21));
  straddling.push_back(definition(2, -1, 22));
  const PrivilegeCase cases[] = {
      {"records across the ends of 2048-byte chunks",
       straddling,
       {{1, 21}, {2, 22}},
       {0, 1},
       {"1", "2", "/B1"},
       {1, 2},
       "Areas 1, 2."},
      // The later record overrides the earlier one, and its match ends the
      // pass before area 2's record: area 2 keeps privilege 0.
      {"a second record for one area",
       {definition(1, -1, 20), definition(1, -1, 30), definition(2, -1, 22)},
       {{1, 30}, {2, 0}},
       {0, 1},
       {"1", "2"},
       {1, 2},
       "Areas 1, 2."},
      // Only the first table entry with the number gets the settings.
      {"a second table entry for one area",
       {definition(1, -1, 20)},
       {{1, 20}, {9, 0}, {1, 0}},
       {0, 2},
       {"1", "1"},
       {1, 1},
       "Areas 1, 1."},
  };
  for (const PrivilegeCase& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramFixture fresh(GetParam());
    fresh.writeDatabase({});
    dbwriter::FilesDat dat;
    std::vector<uint32_t> offsets;
    for (const FileAt& file : c.files) {
      dbwriter::FileEntry entry;
      entry.areaNumber = file.area;
      entry.fileName = "X.ZIP";
      entry.downloadPriv = file.downloadPriv;
      offsets.push_back(dat.add(entry));
    }
    dbwriter::AreaIndex index(dbwriter::AdxLayout::kNew);
    for (size_t file : c.indexed) index.add(c.files[file].area, offsets[file]);
    fresh.writeDbFile("FILESBBS.DAT", dat.bytes());
    fresh.writeDbFile("FILESBBS.ADX", index.bytes());
    fresh.writeDbFile("SYSFILE.DAT", records(c.definitions));
    std::vector<std::string> args = {"X.ZIP", "/DPR"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Totals totals;
    totals.cancelled = static_cast<uint32_t>(c.entries.size());
    totals.filesProcessed = totals.cancelled;
    totals.areasProcessed = static_cast<uint16_t>(c.entries.size());
    totals.totalAreasFound = static_cast<uint16_t>(c.indexed.size());
    fresh.expectRun(args,
                    fresh.runStart() + "\nResetting Download Priv for X.ZIP in " + c.areas +
                        "\n\nProcessing " + fresh.scanLine(c.entries) +
                        fresh.finishLines(0, totals),
                    0);
  }
}

}  // namespace
}  // namespace kadetest
