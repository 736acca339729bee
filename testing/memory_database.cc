/*
 * Builds a small file database once, loads it into the in-memory platform before a run and reads
 * it back afterwards. build writes the records first, because the area index needs their offsets.
 * install clears the platform before it puts anything in, so faults and limits have to be set
 * after it. current fills in the four database files and leaves the record offsets and download
 * names empty.
 */
#include "testing/memory_database.h"

#include "tools/database_writer.h"

namespace memdb {

const char kPrmPath[] = "C:\\DB\\BBS.PRM";
const char kAdxPath[] = "C:\\DB\\FILESBBS.ADX";
const char kSysPath[] = "C:\\DB\\SYSFILE.DAT";
const char kDatPath[] = "C:\\DB\\FILESBBS.DAT";
const char kFilesDir[] = "C:\\FILES\\";

namespace {

const uint16_t kAreas = 100;
const uint16_t kDefinedAreas = 20;

dbwriter::FileEntry entry(uint16_t area, const std::string& name, uint16_t flags = 0,
                          size_t text1 = 0) {
  dbwriter::FileEntry e;
  e.areaNumber = area;
  e.fileName = name;
  e.downloadPriv = 5;
  e.fileSize = 1000;
  e.fileDate = 0x1234;
  e.fileTime = 0x5678;
  e.recordFlags = flags;
  // The length of this text sets the size of the record, and so where the following records fall
  // relative to the chunk ends.
  e.text1 = std::string(text1, 'd');
  e.text3 = "by sysop";
  e.free1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  e.free2 = {0xEE, 0xEE, 0xEE, 0xEE};
  return e;
}

DatabaseFiles build() {
  DatabaseFiles files;
  dbwriter::Prm prm;
  prm.databaseDir = "C:\\DB\\";
  prm.taskDir = "C:\\DB\\";
  files.prm = dbwriter::prmBytes(prm);

  using dbwriter::kRecDeleted;
  using dbwriter::kRecExempt;
  using dbwriter::kRecMissing;
  using dbwriter::kRecSkip;
  dbwriter::FilesDat dat;
  auto add = [&](const dbwriter::FileEntry& e) {
    uint32_t at = dat.add(e);
    files.recordOffsets.push_back(at);
    return at;
  };
  // Area 1, its first run of records.
  add(entry(1, "OLD1.ZIP"));  // NEW1.ZIP is there
  add(entry(1, "OLD2.ZIP"));  // neither name is there
  add(entry(1, "OLD3.ZIP"));  // only the old name is there
  add(entry(1, "KILL1.ZIP", 0, 300));
  add(entry(1, "MISS1.ZIP", kRecMissing));
  add(entry(1, "DEL1.ZIP", kRecDeleted));
  add(entry(1, "SKIP.ZIP", kRecSkip));
  add(entry(1, "EXEMPT.ZIP", kRecExempt));
  dbwriter::FileEntry own = entry(1, "OWNDIR.ZIP", kRecMissing);
  // install creates no such directory, so a file looked for there is not found.
  own.filePath = "C:\\NOWHERE\\";
  add(own);
  // These four add 1600 characters of text, which pushes the rest of the area further into the
  // file.
  for (int i = 0; i < 4; ++i) add(entry(1, "FILL" + std::to_string(i) + ".TXT", 0, 400));
  // The offset is kept because the record this one continues at is not written until area 2 is
  // complete; setContinuation links them before the bytes are taken.
  uint32_t continues = add(entry(1, "LAST1.ZIP"));
  // Area 2.
  uint32_t area2 = add(entry(2, "OLD4.ZIP"));
  add(entry(2, "KILL2.ZIP", 0, 500));
  add(entry(2, "MISS2.ZIP", kRecMissing, 700));
  add(entry(2, "DEL2.ZIP", kRecDeleted | kRecMissing));
  add(entry(2, "FILL4.TXT", 0, 900));
  // Area 1 goes on here.
  uint32_t more = add(entry(1, "OLD5.ZIP", 0, 200));
  add(entry(1, "KILL3.ZIP"));
  add(entry(1, "MISS3.ZIP", kRecMissing));  // its file is back
  // Area 3.
  uint32_t area3 = add(entry(3, "OLD6.ZIP", 0, 1000));
  add(entry(3, "DEL3.ZIP", kRecDeleted, 100));
  dat.setContinuation(continues, more);
  files.dat = dat.bytes();

  dbwriter::AreaIndex adx(dbwriter::AdxLayout::kNew);
  adx.add(1, 0).add(2, area2).add(3, area3);
  // Areas 4 to 100 have no records, so their index entries point to the end of the data.
  for (uint16_t area = 4; area <= kAreas; ++area) adx.add(area, dat.size());
  files.adx = adx.bytes();

  dbwriter::SysFile sys;
  for (uint16_t area = 1; area <= kDefinedAreas; ++area) {
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    // Areas 1 to 3 get 6, 7 and 8 while their records carry 5, so a privilege reset has something
    // to change in each of them.
    definition.downloadPriv = static_cast<uint8_t>(area <= 3 ? 5 + area : 1);
    definition.first = "Area " + std::to_string(area);
    // The first three areas share one download directory, so a file there is visible to records of
    // all three.
    definition.downloadPath = area <= 3 ? kFilesDir : "C:\\AREA" + std::to_string(area) + "\\";
    definition.padding = 20;
    sys.add(definition);
  }
  files.sys = sys.bytes();

  files.downloadFiles = {"NEW1.ZIP",  "OLD3.ZIP", "KILL1.ZIP", "EXEMPT.ZIP",
                         "KILL2.ZIP", "DEL2.ZIP", "KILL3.ZIP", "MISS3.ZIP",
                         "OLD4.ZIP",  "OLD6.ZIP", "FILL1.TXT"};
  return files;
}

}  // namespace

const DatabaseFiles& sampleDatabase() {
  // Built on the first call and shared from then on; a caller that wants changes works on a copy,
  // as runInput does.
  static const DatabaseFiles files = build();
  return files;
}

void install(const DatabaseFiles& files) {
  memplat::MemoryPlatform& m = memplat::memory();
  m.clear();
  m.putDirectory("C:\\DB");
  m.putDirectory("C:\\FILES");
  m.putFile(kPrmPath, files.prm);
  m.putFile(kAdxPath, files.adx);
  m.putFile(kSysPath, files.sys);
  m.putFile(kDatPath, files.dat);
  for (const std::string& name : files.downloadFiles) {
    // Ten bytes per character of the name: OLD3.ZIP has 80 bytes, whereas its record says 1000,
    // and the date and time differ from the record's too.
    m.putFile(std::string(kFilesDir) + name, Bytes(name.size() * 10, 'x'), kFileDate, kFileTime);
  }
  m.setEnv("OPUS", "C:\\DB\\BBS");
  m.setEnv("TZ", "UTC0");
}

DatabaseFiles current() {
  const memplat::MemoryPlatform& m = memplat::memory();
  DatabaseFiles files;
  // A file that is gone reads back as empty bytes, just like one of length zero.
  files.prm = m.file(kPrmPath);
  files.adx = m.file(kAdxPath);
  files.sys = m.file(kSysPath);
  files.dat = m.file(kDatPath);
  return files;
}

}  // namespace memdb
