// kade-list: lists an Opus files database read-only, as kade reads it: the
// areas of the area index, each area's download settings from SYSFILE.DAT, and
// each area's file records as the record scan reaches them, continuations
// followed. The decoding is kade's own (filesdb/); this program only shows it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "filesdb/area_settings.h"
#include "filesdb/area_table.h"
#include "filesdb/file_record.h"
#include "filesdb/record_walk.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "run/command_line.h"
#include "run/startup_config.h"
#include "state/run_state.h"

namespace {

using Json = nlohmann::ordered_json;

const int kExitListed = 0;
const int kExitNotFound = 1;
const int kExitUndecodable = 2;

const char kUsage[] =
    "Usage: kade-list [--json] [--buffer N] [DIRECTORY]\n"
    "Lists the Opus files database in DIRECTORY, or the one kade finds through\n"
    "OPUS and the current directory. --buffer N reads in chunks of N x 2048\n"
    "bytes as kade's /BN does (default 2).\n";

struct Note {
  uint32_t offset;
  size_t afterRecords;  // how many records of the list come before it
  std::string text;
};

struct RecordRow {
  uint32_t offset;
  std::string name;
  uint32_t size;
  uint16_t fatDate;
  uint16_t fatTime;
  uint8_t priv;
  uint16_t flags;
  std::string ownPath;  // the record's own directory; empty: the area's
  std::string fullPath;
  bool found;
};

struct AreaListing {
  uint16_t area;
  uint32_t indexOffset;
  uint32_t firstRecordOffset;
  std::string downloadPath;
  uint8_t downloadPriv;
  std::vector<RecordRow> records;
  std::vector<Note> notes;
};

struct Listing {
  std::string directory;
  std::string foundBy;
  AreaIndexLayout layout;
  uint32_t indexLength;
  uint16_t chunkSize;
  std::vector<AreaListing> areas;
  std::vector<Note> indexNotes;
  std::vector<Note> settingsNotes;
};

[[noreturn]] void fail(int code, const std::string& message) {
  fprintf(stderr, "kade-list: %s\n", message.c_str());
  exit(code);
}

std::string number(uint32_t value) {
  return std::to_string(value);
}

struct OpenFile {
  std::string name;
  std::string path;
  int16_t handle;
  uint32_t length;
};

OpenFile openDatabaseFile(const std::string& directory, const char* name) {
  OpenFile file;
  file.name = name;
  file.path = directory + name;
  file.handle = sysOpen(file.path.c_str(), kOpenReadDenyNone);
  if (file.handle == -1) fail(kExitNotFound, "no database: cannot open " + file.path);
  if (!fileLength(file.handle, &file.length)) {
    fail(kExitNotFound, "cannot take the length of " + file.path);
  }
  return file;
}

// ---- Where the database is.

std::string locate(const char* argument, std::string* foundBy) {
  if (argument != nullptr) {
    std::string directory = argument;
    if (directory.empty()) directory = ".";
    if (!isDirectorySeparator(directory.back())) directory += '/';
    *foundBy = "the directory argument";
    return directory;
  }
  DatabaseLocation location = locateDatabase();
  if (location.currentDirectoryWins) {
    *foundBy = "FILESBBS.DAT in the current directory";
  } else if (location.prm == kPrmRead) {
    *foundBy = std::string("the parameter file ") + databasePaths.prmFileName + " named by OPUS";
  } else if (location.opusTaken) {
    *foundBy = "the directory of OPUS (its parameter file was not read)";
  } else {
    *foundBy = "the current directory (OPUS not set)";
  }
  return databasePaths.databaseDir;
}

// ---- The area index.

struct IndexContext {
  std::vector<AreaEntry>* table;
  std::vector<uint32_t>* indexOffsets;
};

bool takeIndexRecord(void* context, uint16_t areaNumber, uint32_t firstRecordOffset,
                     uint32_t indexOffset) {
  IndexContext* index = static_cast<IndexContext*>(context);
  AreaEntry entry = {};
  entry.areaNumber = areaNumber;
  entry.firstRecordOffset = firstRecordOffset;
  index->table->push_back(entry);
  index->indexOffsets->push_back(indexOffset);
  return true;
}

void readIndex(const std::string& directory, Listing* listing, std::vector<AreaEntry>* table,
               std::vector<uint32_t>* indexOffsets) {
  OpenFile adx = openDatabaseFile(directory, "FILESBBS.ADX");
  listing->indexLength = adx.length;
  DecodeResult result =
      readAreaIndexLayout(adx.handle, adx.length, listing->chunkSize, &listing->layout);
  if (result == kDecodeNoMemory) fail(kExitUndecodable, "no memory for the read buffer");
  if (result != kDecodeOk) {
    fail(kExitUndecodable, adx.path + ": cannot be decoded at offset 0: " + number(adx.length) +
                               " bytes, fewer than the 22 bytes kade reads first");
  }
  IndexContext context = {table, indexOffsets};
  result = walkAreaIndex(adx.handle, adx.length, listing->chunkSize, listing->layout.recordSize,
                         takeIndexRecord, &context);
  if (result != kDecodeOk) fail(kExitUndecodable, adx.path + ": a read failed");
  uint32_t whole = static_cast<uint32_t>(table->size()) * listing->layout.recordSize;
  if (whole < adx.length) {
    listing->indexNotes.push_back(
        {whole, table->size(),
         number(adx.length - whole) +
             " bytes after the last whole record form no record: passed over"});
  }
  closeFile(adx.handle);
}

// ---- The area definitions.

void noteSettingsPass(const SettingsPass& pass, uint16_t chunkSize, Listing* listing) {
  if (pass.result == kDecodeBadRecord) {
    std::string why = pass.stopLength < 126 ? "shorter than its 126-byte fixed part"
                      : pass.stopLength > chunkSize
                          ? "longer than the read buffer of " + number(chunkSize) + " bytes"
                          : "reaching past the end of the file";
    listing->settingsNotes.push_back(
        {pass.stopOffset, 0,
         "the area definition at offset " + number(pass.stopOffset) + " gives its length as " +
             number(pass.stopLength) + ", " + why +
             ": kade stops the run here with errorlevel 5, and the settings of the areas after it "
             "are missing"});
  } else if (pass.tailLength > 0) {
    listing->settingsNotes.push_back({pass.stopOffset, 0,
                                      number(pass.tailLength) + " bytes at offset " +
                                          number(pass.stopOffset) +
                                          " are too short for an area definition: passed over"});
  }
}

void readSettings(const std::string& directory, Listing* listing, std::vector<AreaEntry>* table) {
  OpenFile sys = openDatabaseFile(directory, "SYSFILE.DAT");
  uint16_t count = static_cast<uint16_t>(table->size());
  for (uint16_t pass = 0; pass < 2; ++pass) {
    SettingsPass outcome =
        readSettingsPass(sys.handle, sys.length, listing->chunkSize, table->data(), count, pass);
    if (outcome.result == kDecodeNoMemory) fail(kExitUndecodable, "no memory for the read buffer");
    if (outcome.result == kDecodeReadFailed) {
      fail(kExitUndecodable, sys.path + ": a read failed at offset " + number(outcome.stopOffset));
    }
    if (pass == 0) {
      noteSettingsPass(outcome, listing->chunkSize, listing);
      if (!allocateDownloadPaths(table->data(), count)) {
        fail(kExitUndecodable, "no memory for the download paths");
      }
    }
  }
  closeFile(sys.handle);
}

// ---- The file records.

struct WalkContext {
  AreaListing* area;
  uint32_t failedRead;  // where the read that ended the walk began
};

void takeRecord(void* context, const uint8_t* recordStart, uint32_t offset) {
  AreaListing* area = static_cast<WalkContext*>(context)->area;
  FileRecord decoded;
  copyFixedPart(&decoded, recordStart);
  const FileRecord* record = &decoded;
  RecordRow row;
  row.offset = offset;
  char name[kFileNameFieldSize];
  storedFileName(record, name);
  row.name = name;
  row.size = recordFileSize(record);
  row.fatDate = recordFileDate(record);
  row.fatTime = recordFileTime(record);
  row.priv = recordDownloadPriv(record);
  row.flags = recordFlags(record);
  if (recordPathLength(record) > 0) {
    char own[256];
    recordDirectory(record, recordStart, own, sizeof own);
    row.ownPath = own;
  }
  row.fullPath = (row.ownPath.empty() ? area->downloadPath : row.ownPath) + row.name;
  FileInfo info;
  row.found = findFileInfo(row.fullPath.c_str(), &info);
  area->records.push_back(row);
}

void takeNote(void* context, WalkNote note, uint32_t offset, uint32_t value) {
  AreaListing* area = static_cast<WalkContext*>(context)->area;
  std::string text;
  switch (note) {
    case kWalkStartBeyondEnd:
      text = "the first record offset lies at or beyond the end of FILESBBS.DAT: no records";
      break;
    case kWalkRecordCutAtFileEnd:
      text = "the file ends inside the record at offset " + number(offset) +
             ": kade passes over it and the area ends";
      break;
    case kWalkRecordTooLong:
      text = "the record at offset " + number(offset) +
             " is longer than the read buffer: kade passes over it";
      break;
    case kWalkContinuationFollowed:
      text = "the area continues at offset " + number(value) + " (record of another area at " +
             number(offset) + ")";
      break;
    case kWalkContinuationLeadsBack:
      text = "the continuation to offset " + number(value) +
             " leads back to records already listed: kade does not follow it";
      break;
    case kWalkTooManyContinuations:
      text = "the continuation to offset " + number(value) +
             " is one too many for the area: kade does not follow it";
      break;
    case kWalkReachedWalkedRecords:
      text = "the run at offset " + number(offset) +
             " comes to records already listed: kade ends the area here";
      break;
    case kWalkReadFailed:
      static_cast<WalkContext*>(context)->failedRead = offset;
      return;
  }
  area->notes.push_back({offset, area->records.size(), text});
}

void readRecords(const std::string& directory, Listing* listing) {
  OpenFile dat = openDatabaseFile(directory, "FILESBBS.DAT");
  RecordWalk walk;
  walk.handle = dat.handle;
  walk.fileLength = dat.length;
  walk.chunkSize = listing->chunkSize;
  walk.buffer = static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(walk.chunkSize) + 2));
  if (walk.buffer == nullptr) fail(kExitUndecodable, "no memory for the read buffer");
  std::set<uint16_t> seen;
  for (AreaListing& area : listing->areas) {
    if (area.area == kNoArea) {
      area.notes.push_back(
          {area.indexOffset, 0, "area number 65535 marks no area: kade passes over this entry"});
      continue;
    }
    if (!seen.insert(area.area).second) {
      area.notes.push_back({area.indexOffset, 0,
                            "the index names this area again: kade scans its records again, and "
                            "only its first entry has the area's settings"});
    }
    WalkContext context = {&area, 0};
    WalkVisitor visitor = {takeRecord, takeNote, &context};
    if (!walkAreaRecords(&walk, area.area, area.firstRecordOffset, &visitor)) {
      fail(kExitUndecodable, dat.path + ": a read failed at offset " + number(context.failedRead) +
                                 " in area " + number(area.area));
    }
  }
  releaseBlock(walk.buffer);
  closeFile(dat.handle);
}

// ---- Showing it.

struct FlagWord {
  uint16_t bit;
  const char* word;
  const char* meaning;
};

const FlagWord kFlagWords[] = {
    {REC_SKIP, "skip", "passed over by every operation, not counted"},
    {REC_MISSING, "missing", "the file was not found at the last update"},
    {REC_EXEMPT, "exempt", "never cleaned, never refreshed"},
    {REC_DELETED, "deleted", "the entry is deleted"},
};

std::vector<std::string> flagWords(uint16_t flags) {
  std::vector<std::string> words;
  uint16_t known = 0;
  for (const FlagWord& flag : kFlagWords) {
    known = static_cast<uint16_t>(known | flag.bit);
    if (flags & flag.bit) words.push_back(flag.word);
  }
  if (flags & ~known) {
    char other[16];
    snprintf(other, sizeof other, "0x%04X", static_cast<unsigned>(flags & ~known));
    words.push_back(other);
  }
  return words;
}

std::string fatDate(uint16_t date) {
  char text[16];
  snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0xFu,
           date & 0x1Fu);
  return text;
}

std::string fatTime(uint16_t time) {
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu,
           (time & 0x1Fu) * 2u);
  return text;
}

// Texts of the database as JSON strings: bytes above 127 become the
// characters U+0080 to U+00FF of the same value, so nothing is lost.
std::string jsonText(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Json notesJson(const std::vector<Note>& notes) {
  Json list = Json::array();
  for (const Note& note : notes) {
    list.push_back(
        {{"offset", note.offset}, {"after_records", note.afterRecords}, {"note", note.text}});
  }
  return list;
}

void printJson(const Listing& listing) {
  Json doc;
  doc["database"] = {{"directory", jsonText(listing.directory)},
                     {"found_by", jsonText(listing.foundBy)},
                     {"read_buffer", listing.chunkSize}};
  doc["index"] = {{"file", "FILESBBS.ADX"},
                  {"length", listing.indexLength},
                  {"layout", listing.layout.indexVersion == 2 ? "new" : "old"},
                  {"index_version", listing.layout.indexVersion},
                  {"record_size", listing.layout.recordSize},
                  {"areas", listing.areas.size()},
                  {"notes", notesJson(listing.indexNotes)}};
  doc["settings"] = {{"file", "SYSFILE.DAT"}, {"notes", notesJson(listing.settingsNotes)}};
  Json flagLegend = Json::object();
  for (const FlagWord& flag : kFlagWords) flagLegend[flag.word] = flag.meaning;
  doc["flag_legend"] = flagLegend;
  Json areas = Json::array();
  size_t total = 0;
  for (const AreaListing& area : listing.areas) {
    Json records = Json::array();
    for (const RecordRow& row : area.records) {
      records.push_back({{"area", area.area},
                         {"offset", row.offset},
                         {"name", jsonText(row.name)},
                         {"size", row.size},
                         {"date", fatDate(row.fatDate)},
                         {"time", fatTime(row.fatTime)},
                         {"fat_date", row.fatDate},
                         {"fat_time", row.fatTime},
                         {"priv", row.priv},
                         {"flags", flagWords(row.flags)},
                         {"flag_bits", row.flags},
                         {"own_path", jsonText(row.ownPath)},
                         {"full_path", jsonText(row.fullPath)},
                         {"found", row.found}});
    }
    total += area.records.size();
    areas.push_back({{"area", area.area},
                     {"index_offset", area.indexOffset},
                     {"first_record_offset", area.firstRecordOffset},
                     {"download_path", jsonText(area.downloadPath)},
                     {"download_priv", area.downloadPriv},
                     {"records", records},
                     {"notes", notesJson(area.notes)}});
  }
  doc["areas"] = areas;
  doc["record_count"] = total;
  printf("%s\n", doc.dump(2).c_str());
}

// "1 record", "2 records".
std::string counted(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void printNotes(const std::vector<Note>& notes, size_t afterRecords) {
  for (const Note& note : notes) {
    if (note.afterRecords == afterRecords) printf("  note: %s\n", note.text.c_str());
  }
}

void printTable(const Listing& listing) {
  printf("Database: %s (found by %s)\n", listing.directory.c_str(), listing.foundBy.c_str());
  printf("FILESBBS.ADX: %s, %s layout (%u-byte records), read in chunks of %u bytes\n",
         counted(listing.areas.size(), "area").c_str(),
         listing.layout.indexVersion == 2 ? "new" : "old", listing.layout.recordSize,
         listing.chunkSize);
  for (const Note& note : listing.indexNotes) printf("  note: %s\n", note.text.c_str());
  printf("\n%5s %10s %12s %5s  %s\n", "Area", "Index at", "First record", "Priv",
         "Download directory");
  for (const AreaListing& area : listing.areas) {
    printf("%5u %10u %12u %5u  %s\n", area.area, area.indexOffset, area.firstRecordOffset,
           area.downloadPriv, area.downloadPath.empty() ? "-" : area.downloadPath.c_str());
  }
  for (const Note& note : listing.settingsNotes) {
    printf("  note (SYSFILE.DAT): %s\n", note.text.c_str());
  }
  size_t total = 0;
  for (const AreaListing& area : listing.areas) {
    printf("\nArea %u: %s\n", area.area, counted(area.records.size(), "record").c_str());
    if (!area.records.empty()) {
      printf("  %8s  %-12s %10s %-10s %-8s %4s  %-20s %-4s  %s\n", "Offset", "Name", "Size", "Date",
             "Time", "Priv", "Flags", "Disk", "Own path");
    }
    for (size_t i = 0; i < area.records.size(); ++i) {
      printNotes(area.notes, i);
      const RecordRow& row = area.records[i];
      std::string flags;
      for (const std::string& word : flagWords(row.flags))
        flags += (flags.empty() ? "" : ",") + word;
      printf("  %8u  %-12s %10u %-10s %-8s %4u  %-20s %-4s  %s\n", row.offset, row.name.c_str(),
             row.size, fatDate(row.fatDate).c_str(), fatTime(row.fatTime).c_str(), row.priv,
             flags.empty() ? "-" : flags.c_str(), row.found ? "yes" : "no",
             row.ownPath.empty() ? "-" : row.ownPath.c_str());
    }
    printNotes(area.notes, area.records.size());
    total += area.records.size();
  }
  printf("\n%s in %s.\n", counted(total, "record").c_str(),
         counted(listing.areas.size(), "area").c_str());
  const char* lead = "Flags:";
  for (const FlagWord& flag : kFlagWords) {
    printf("%-7s %-8s %s\n", lead, flag.word, flag.meaning);
    lead = "";
  }
  printf("%-7s %-8s %s\n", "", "0xNNNN", "other bits, carried through by kade");
  printf(
      "Disk:   yes when the file is found where kade looks for it: the record's own path,\n"
      "        else the area's download directory.\n");
}

// The listing of the command line; exits through fail on any refusal.
int listDatabase(int argc, char** argv) {
  bool json = false;
  const char* directory = nullptr;
  uint16_t units = kDefaultTransferUnits;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--buffer" && i + 1 < argc) {
      char* end = nullptr;
      long value = strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 32) fail(kExitNotFound, "--buffer takes 1 to 32");
      units = static_cast<uint16_t>(value);
    } else if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return kExitListed;
    } else if (arg.empty() || arg[0] == '-' || directory != nullptr) {
      fputs(kUsage, stderr);
      return kExitNotFound;
    } else {
      directory = argv[i];
    }
  }

  Listing listing;
  listing.chunkSize =
      units == 32 ? kLargestTransferSize : static_cast<uint16_t>(units * kTransferUnitSize);
  listing.directory = locate(directory, &listing.foundBy);

  std::vector<AreaEntry> table;
  std::vector<uint32_t> indexOffsets;
  readIndex(listing.directory, &listing, &table, &indexOffsets);
  readSettings(listing.directory, &listing, &table);
  for (size_t i = 0; i < table.size(); ++i) {
    AreaListing area;
    area.area = table[i].areaNumber;
    area.indexOffset = indexOffsets[i];
    area.firstRecordOffset = table[i].firstRecordOffset;
    area.downloadPath = table[i].downloadPath != nullptr ? table[i].downloadPath : "";
    area.downloadPriv = table[i].downloadPriv;
    listing.areas.push_back(area);
    releaseBlock(table[i].downloadPath);
  }
  readRecords(listing.directory, &listing);

  if (json) {
    printJson(listing);
  } else {
    printTable(listing);
  }
  return kExitListed;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return listDatabase(argc, argv);
  } catch (const std::exception& error) {
    fprintf(stderr, "kade-list: %s\n", error.what());
    return kExitUndecodable;
  }
}
