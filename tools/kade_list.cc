// kade-list: lists an Opus files database read-only, as kade reads it: the
// areas of the area index, each area's download settings from SYSFILE.DAT, and
// each area's file records as the record scan reaches them, continuations
// followed. The decoding is kade's own (filesdb/); this program only shows it.
// The areas and their settings are read first, then the records are shown
// as the walk reaches them: the JSON document holds no record back, so its
// memory stays the same whatever the number of records; the table holds one
// area's records, whose count its head line gives.
#include <errno.h>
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
#include "platform/fat_time.h"
#include "platform/file_access.h"
#include "platform/linux/linux_signals.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/version.h"
#include "run/command_line.h"
#include "run/startup_config.h"
#include "state/run_state.h"

namespace {

using Json = nlohmann::ordered_json;

// Also the code after --help and --version, once their text has reached standard output.
const int kExitListed = 0;
// Covers a refused command line as well as a database file that cannot be opened or measured, so a
// caller cannot tell the two apart by the code alone.
const int kExitNotFound = 1;
// Covers bad data, failed reads, lack of memory, a failed write to standard output and any
// exception that main catches.
const int kExitUndecodable = 2;

// --help sends this to standard output, a refused command line to standard error. The default
// named in the text is only words: the value in force is kDefaultTransferUnits, so the two must be
// kept in step.
const char kUsage[] =
    "Usage: kade-list [--json] [--buffer N] [--] [DIRECTORY]\n"
    "       kade-list --help | --version\n"
    "Lists the Opus files database in DIRECTORY, or the one kade finds through\n"
    "OPUS and the current directory. --buffer N reads in chunks of N x 2048\n"
    "bytes as kade's /BN does (default 2).\n";

// The --version line.
std::string versionLine() {
  return std::string("kade-list (kade) ") + kProgramVersion + "\n";
}

// One remark on something kade passes over or stops at. The JSON document shows all three fields;
// the table prints the text and uses afterRecords to place an area's notes.
struct Note {
  // Which file it counts in depends on the list: FILESBBS.ADX for index notes, SYSFILE.DAT for
  // settings notes, FILESBBS.DAT for notes of the record walk. The two area notes that listRecords
  // makes itself carry the offset of the index entry.
  uint32_t offset;
  size_t afterRecords;  // how many records of the list come before it
  std::string text;
};

// One file record, fully decoded into values of its own. It keeps no pointer into the read buffer,
// so TableOutput can hold rows after the walk has moved on.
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
  // Whether fullPath was found on disk during this listing. It is independent of the missing flag,
  // which is what the record itself says.
  bool found;
};

// One entry of the index, in index order. Repeated area numbers and entries marked as no area get
// one too, so the list is as long as the index has whole records. The path is a copy, which lets
// the AreaEntry paths be released before the records are listed.
struct AreaListing {
  uint16_t area;
  uint32_t indexOffset;
  uint32_t firstRecordOffset;
  std::string downloadPath;
  uint8_t downloadPriv;
};

// What is known before the first record: the index and the settings.
struct Listing {
  // File names are appended to it directly, so it has to end with a separator.
  std::string directory;
  std::string foundBy;
  AreaIndexLayout layout;
  uint32_t indexLength;
  // Set before any file is read, as the index, the settings and the record walk all take their
  // chunk size from here.
  uint16_t chunkSize;
  std::vector<AreaListing> areas;
  std::vector<Note> indexNotes;
  std::vector<Note> settingsNotes;
};

// Where the listing goes, piece by piece in the order of the walk: the
// index and settings, then each area's records and notes (a note's
// afterRecords counts the area's records before it), then the total.
class ListingOutput {
 public:
  virtual ~ListingOutput() = default;
  // Called once, before any area. Each area then gets beginArea, any mix of record and note, and
  // endArea, even when it has no records; end comes once after the last area.
  virtual void begin(const Listing& listing) = 0;
  virtual void beginArea(const AreaListing& area) = 0;
  virtual void record(const AreaListing& area, const RecordRow& row) = 0;
  virtual void note(const AreaListing& area, const Note& note) = 0;
  virtual void endArea(const AreaListing& area) = 0;
  virtual void end(size_t totalRecords) = 0;
};

// Ends the process through exit, so callers need no error return. exit does not unwind the stack:
// open handles and blocks are left to the end of the process, and text still held in a JsonWriter
// is not written, while what stdio has buffered is.
[[noreturn]] void fail(int code, const std::string& message) {
  fprintf(stderr, "kade-list: %s\n", message.c_str());
  exit(code);
}

std::string number(uint32_t value) {
  return std::to_string(value);
}

// An open file with what the readers and the error messages need. It has no destructor: whoever
// holds it must call closeFile on the handle.
struct OpenFile {
  std::string name;
  std::string path;
  int16_t handle;
  uint32_t length;
};

// Returns only with an open file of known length; any failure ends the program with kExitNotFound.
OpenFile openDatabaseFile(const std::string& directory, const char* name) {
  OpenFile file;
  file.name = name;
  file.path = directory + name;
  file.handle = sysOpen(file.path.c_str(), kOpenReadDenyNone);
  if (file.handle == -1) fail(kExitNotFound, "no database: cannot open " + file.path);
  // The length is taken once, here, and handed on to the decoding calls as the size of the file,
  // however long the listing takes.
  if (!fileLength(file.handle, &file.length)) {
    fail(kExitNotFound, "cannot take the length of " + file.path);
  }
  return file;
}

// ---- Where the database is.

std::string locate(const char* argument, std::string* foundBy) {
  // A directory argument settles the matter: OPUS and the current directory are then not looked
  // at.
  if (argument != nullptr) {
    std::string directory = argument;
    if (directory.empty()) directory = ".";
    // Callers append file names without a separator: "DB" becomes "DB/" so that "DB/FILESBBS.ADX"
    // results, while "DB/" stays as it is.
    if (!isDirectorySeparator(directory.back())) directory += '/';
    *foundBy = "the directory argument";
    return directory;
  }
  // The result tells how the directory was found; the directory itself and the name of the
  // parameter file are taken from databasePaths afterwards.
  DatabaseLocation location = locateDatabase();
  // Tested before the other cases, so that the program ends with advice instead of listing some
  // other directory's database.
  if (location.currentDirectoryRefused) {
    fail(kExitNotFound,
         "FILESBBS.DAT lies in the current directory, which is too long to be the database path "
         "(63 characters with its separator): give the directory as the argument");
  }
  // The order of the tests matters: the current directory comes before OPUS, and a parameter file
  // that was read comes before opusTaken, which by itself does not say whether the file was read.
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
  // Both vectors grow by one for each index record, so entry i of the table lies at
  // indexOffsets[i] in FILESBBS.ADX. listDatabase relies on this pairing.
  std::vector<AreaEntry>* table;
  std::vector<uint32_t>* indexOffsets;
};

// Callback of walkAreaIndex. It takes every record it is given, repeated numbers and no-area
// entries included; dropping one here would hide it from the listing and upset the count of whole
// records in readIndex.
bool takeIndexRecord(void* context, uint16_t areaNumber, uint32_t firstRecordOffset,
                     uint32_t indexOffset) {
  IndexContext* index = static_cast<IndexContext*>(context);
  // Zeroed, so the download path is null and the privilege 0 until readSettings has run.
  // listDatabase shows a null path as an empty one.
  AreaEntry entry = {};
  entry.areaNumber = areaNumber;
  entry.firstRecordOffset = firstRecordOffset;
  index->table->push_back(entry);
  index->indexOffsets->push_back(indexOffset);
  return true;
}

// Fills the table in two steps: the layout is read first because it gives the record size, and the
// walk then cuts the file into records of that size. The table has to be complete before
// readSettings, which works on its entries.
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
  // Finds the tail that makes no record. With 22-byte records, a file of 50 bytes gives 2 entries,
  // so whole is 44 and the note reports 6 bytes at offset 44.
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
  // Turns the outcome of a settings pass into at most one note: a definition that stopped the
  // pass, or else a tail too short to be one. Neither ends kade-list, which goes on with the
  // settings read so far.
  if (pass.result == kDecodeBadRecord) {
    // The tests run from the smallest length up, and the last reason is what remains. With a read
    // buffer of 4096 bytes, a length of 100 is shorter than the fixed part, 5000 is longer than
    // the buffer, and 300 can only have failed by reaching past the end of the file.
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

// Reads SYSFILE.DAT twice, with the download paths allocated between the passes. The allocation
// depends on the first pass and the second pass on the allocation, so the order must stay.
void readSettings(const std::string& directory, Listing* listing, std::vector<AreaEntry>* table) {
  OpenFile sys = openDatabaseFile(directory, "SYSFILE.DAT");
  uint16_t count = static_cast<uint16_t>(table->size());
  for (uint16_t pass = 0; pass < 2; ++pass) {
    SettingsPass outcome =
        readSettingsPass(sys.handle, sys.length, listing->chunkSize, table->data(), count, pass);
    if (outcome.result == kDecodeNoMemory) fail(kExitUndecodable, "no memory for the read buffer");
    // Unlike a bad definition, a failed read ends the program, whichever pass it happens in.
    if (outcome.result == kDecodeReadFailed) {
      fail(kExitUndecodable, sys.path + ": a read failed at offset " + number(outcome.stopOffset));
    }
    // The second pass goes over the same file, so taking notes from it too would show each one
    // twice.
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
  // What the two walk callbacks share while one area is walked. listRecords makes a new one for
  // each area, so the count starts at 0 and the output and area pointers need to last only for
  // that walk.
  ListingOutput* output;
  const AreaListing* area;
  size_t records;       // the area's records so far
  // Set by takeNote and read by listRecords once the walk has reported failure.
  uint32_t failedRead;  // where the read that ended the walk began
};

// Callback for each record the walk reaches: decodes it, looks for its file on disk and hands the
// row to the output at once.
void takeRecord(void* context, const uint8_t* recordStart, uint32_t offset) {
  WalkContext* walk = static_cast<WalkContext*>(context);
  const AreaListing* area = walk->area;
  FileRecord decoded;
  // The fixed fields are read from this copy. The record's own directory lies after the fixed
  // part, which is why recordDirectory below is given recordStart as well.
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
  // A length of 0 leaves ownPath empty, and an empty ownPath is what selects the area's directory
  // below.
  if (recordPathLength(record) > 0) {
    // The path length is a single byte of the record, so 255 characters and a terminating NUL fit
    // in 256.
    char own[256];
    recordDirectory(record, recordStart, own, sizeof own);
    row.ownPath = own;
  }
  // The parts are joined as stored, with no separator put between them: "C:\FILES\D000\" and
  // "F0000001.ZIP" give "C:\FILES\D000\F0000001.ZIP".
  row.fullPath = (row.ownPath.empty() ? area->downloadPath : row.ownPath) + row.name;
  FileInfo info;
  // Just the yes or no is kept; the size and date shown in the listing come from the record, not
  // from the file on disk.
  row.found = findFileInfo(row.fullPath.c_str(), &info);
  walk->output->record(*area, row);
  // Raised after the row is handed over, so a note that follows carries the number of rows already
  // given out.
  ++walk->records;
}

// Callback for what the walk meets besides records. For continuations, value is the offset they
// lead to and offset is where the walk stood. A kind without a case here would be passed on with
// an empty text.
void takeNote(void* context, WalkNote note, uint32_t offset, uint32_t value) {
  WalkContext* walk = static_cast<WalkContext*>(context);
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
      // A failed read is no note: it is kept for the error message of listRecords, which ends the
      // program.
      walk->failedRead = offset;
      return;
  }
  walk->output->note(*walk->area, {offset, walk->records, text});
}

// Standard output takes the listing as it is made; a write that failed ends
// the program with the listing incomplete. The error of a write made past the
// standard library's buffer is kept where it happens.
int outputError = 0;

// Ends the program if standard output has failed. Without flush it looks only at the stream's
// error flag, which is cheap enough after every area and stops a long walk early; with flush it
// also forces out what stdio still holds.
void checkOutput(bool flush) {
  if (!flush && !ferror(stdout)) return;
  bool flushed = fflush(stdout) == 0;
  // errno belongs to this failure only when fflush itself has just failed. Otherwise the flag
  // comes from an earlier write and errno may have changed since, so the value saved by JsonWriter
  // is used; 0 means no reason is known and the message gives none.
  int error = flushed ? outputError : errno;
  if (flushed && !ferror(stdout)) return;
  fail(kExitUndecodable, std::string("cannot write to standard output") +
                             (error != 0 ? std::string(": ") + strerror(error) : ""));
}

// Opens FILESBBS.DAT before the listing begins, so that a missing file or
// no memory for the read buffer ends the program with nothing written.
struct RecordFile {
  // One handle and one buffer serve the walks of all areas. openRecords sets them up, and
  // listRecords releases them at its end.
  OpenFile dat;
  RecordWalk walk;
};

void openRecords(const std::string& directory, uint16_t chunkSize, RecordFile* records) {
  records->dat = openDatabaseFile(directory, "FILESBBS.DAT");
  records->walk.handle = records->dat.handle;
  records->walk.fileLength = records->dat.length;
  records->walk.chunkSize = chunkSize;
  // The sum is made in 32 bits, because a chunk near the 16-bit limit plus 2 would not fit in 16.
  records->walk.buffer =
      static_cast<uint8_t*>(allocateZeroed(static_cast<uint32_t>(chunkSize) + 2));
  if (records->walk.buffer == nullptr) fail(kExitUndecodable, "no memory for the read buffer");
}

// Drives the whole output: walks each area in index order and passes records and notes to the
// output through the callbacks. The files and settings must have been read already, as begin shows
// them first.
void listRecords(const Listing& listing, RecordFile* records, ListingOutput* output) {
  // Area numbers met so far, used just to note repeats; it does not keep an area from being walked
  // again.
  std::set<uint16_t> seen;
  size_t total = 0;
  output->begin(listing);
  for (const AreaListing& area : listing.areas) {
    output->beginArea(area);
    WalkContext context = {output, &area, 0, 0};
    // Such an entry is still begun and ended, so that the areas shown match the index entries, but
    // no records are looked for.
    if (area.area == kNoArea) {
      output->note(area, {area.indexOffset, 0,
                          "area number 65535 marks no area: kade passes over this entry"});
    } else {
      // insert gives false when the number is already there. For entries 1, 2, 1 the third gets
      // the note, is walked again, and its records count a second time in the total.
      if (!seen.insert(area.area).second) {
        output->note(area, {area.indexOffset, 0,
                            "the index names this area again: kade scans its records again, and "
                            "only its first entry has the area's settings"});
      }
      WalkVisitor visitor = {takeRecord, takeNote, &context};
      // False means a read failed. takeNote has put its offset in the context, so the message can
      // say where.
      if (!walkAreaRecords(&records->walk, area.area, area.firstRecordOffset, &visitor)) {
        fail(kExitUndecodable, records->dat.path + ": a read failed at offset " +
                                   number(context.failedRead) + " in area " + number(area.area));
      }
    }
    output->endArea(area);
    total += context.records;
    // Checked between areas, so that a closed pipe or a full disk ends the run without walking the
    // areas that remain.
    checkOutput(false);
  }
  output->end(total);
  // The last bytes may fail only when they are flushed, so success is not reported before this.
  checkOutput(true);
  releaseBlock(records->walk.buffer);
  closeFile(records->dat.handle);
}

// ---- Showing it.

struct FlagWord {
  uint16_t bit;
  const char* word;
  const char* meaning;
};

// The order here is the order of the words in a record's flags and of the legend in both outputs.
// A bit without an entry is shown as a hexadecimal number instead.
const FlagWord kFlagWords[] = {
    {REC_SKIP, "skip", "passed over by every operation, not counted"},
    {REC_MISSING, "missing", "the file was not found at the last update"},
    {REC_EXEMPT, "exempt", "never cleaned, never refreshed"},
    {REC_DELETED, "deleted", "the entry is deleted"},
};

// Names the known bits and puts all others into one hexadecimal word, so no set bit goes unshown.
// With missing as 0x0010 and exempt as 0x0020, flags of 0x0130 give "missing", "exempt" and
// "0x0100"; flags of 0 give an empty list.
std::vector<std::string> flagWords(uint16_t flags) {
  std::vector<std::string> words;
  uint16_t known = 0;
  for (const FlagWord& flag : kFlagWords) {
    known = static_cast<uint16_t>(known | flag.bit);
    if (flags & flag.bit) words.push_back(flag.word);
  }
  // ~known is an int with its high bits set, but flags has just 16 bits, so the result always fits
  // the four digits.
  if (flags & ~known) {
    char other[16];
    snprintf(other, sizeof other, "0x%04X", static_cast<unsigned>(flags & ~known));
    words.push_back(other);
  }
  return words;
}

std::string fatDate(uint16_t date) {
  char text[kFatDateTextSize];
  formatFatDate(date, text);
  return text;
}

std::string fatTime(uint16_t time) {
  char text[kFatTimeTextSize];
  formatFatTime(time, text);
  return text;
}

// Texts of the database as JSON strings: bytes above 127 become the
// characters U+0080 to U+00FF of the same value, so nothing is lost.
std::string jsonText(const std::string& bytes) {
  // The two bytes appended are the UTF-8 form of the character: 0xE9 gives 0xC3 and 0xA9. Without
  // this, a single high byte would be invalid UTF-8, and the JSON library throws on that when it
  // dumps a string.
  std::string out;
  // Taken as unsigned, since a signed char above 127 would be negative and pass for plain ASCII.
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
  // Made an array from the start, so that no notes come out as [] and not as null.
  Json list = Json::array();
  for (const Note& note : notes) {
    list.push_back(
        {{"offset", note.offset}, {"after_records", note.afterRecords}, {"note", note.text}});
  }
  return list;
}

// Writes one JSON document to standard output as it goes, byte for byte in
// the form of the JSON library's dump(2): two blanks a level, "key": value,
// an empty object or list as {} or [].
class JsonWriter {
 public:
  // Writes what is still held when the writer goes out of scope early, as when an exception
  // unwinds to main. After endDocument nothing is left to write.
  ~JsonWriter() { flush(); }
  JsonWriter() = default;
  // A copy would hold the same unwritten text and write it a second time.
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginDocument() { push('{', '}'); }
  void endDocument() {
    // Closes the outermost object, so every member opened inside it must have been closed before.
    close();
    out_ += '\n';
    flush();
  }
  // An object ('{') or list ('[') as a member or as an element of a list.
  void openMember(const char* key, char open) {
    name(key);
    push(open, open == '{' ? '}' : ']');
  }
  void openElement(char open) {
    next();
    push(open, open == '{' ? '}' : ']');
  }
  void close() {
    // An empty level gets its closer right after the opener, giving {} or []; otherwise the closer
    // goes on a line of its own, one level further out than the members. There must be an open
    // level.
    if (!levels_.back().empty) {
      out_ += '\n';
      indent(levels_.size() - 1);
    }
    out_ += levels_.back().closer;
    levels_.pop_back();
    // Flushing as levels close keeps the held text near kFlushSize, because each record ends with
    // a close. This is what keeps memory level over a long listing.
    if (out_.size() >= kFlushSize) flush();
  }
  void number(const char* key, uint64_t value) {
    name(key);
    out_ += std::to_string(value);
  }
  void boolean(const char* key, bool value) {
    name(key);
    out_ += value ? "true" : "false";
  }
  void text(const char* key, const std::string& value) {
    name(key);
    quote(value);
  }
  void textElement(const std::string& value) {
    next();
    quote(value);
  }
  // A whole value as the library writes it, at this depth.
  void value(const char* key, const Json& whole) {
    name(key);
    std::string dumped = whole.dump(2);
    // The library indents from the left margin, so each new line needs this writer's depth added:
    // at depth 1, a line dumped with 2 blanks gets 4. Line breaks inside strings are escaped by
    // dump, so every '\n' seen here is layout.
    for (char c : dumped) {
      out_ += c;
      if (c == '\n') indent(levels_.size());
    }
  }

 private:
  static const size_t kFlushSize = 1 << 16;
  struct Level {
    char closer;
    // True until the first member or element; it decides between "\n" and ",\n", and whether close
    // puts the closer on a new line.
    bool empty;
  };

  void push(char open, char closer) {
    out_ += open;
    levels_.push_back({closer, true});
  }
  // The separator and indentation before a member or element.
  void next() {
    if (levels_.empty()) return;
    out_ += levels_.back().empty ? "\n" : ",\n";
    levels_.back().empty = false;
    indent(levels_.size());
  }
  void name(const char* key) {
    next();
    quote(key);
    out_ += ": ";
  }
  void indent(size_t depth) { out_.append(2 * depth, ' '); }
  // Text that needs no escape is written as it is; any other is left to the
  // library's escaping.
  void quote(const std::string& value) {
    for (unsigned char c : value) {
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
        out_ += Json(value).dump();
        return;
      }
    }
    out_ += '"';
    out_ += value;
    out_ += '"';
  }
  void flush() {
    if (!out_.empty() && fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) {
      // Saved at once, as later calls can change errno before checkOutput looks at the stream and
      // reports the failure.
      outputError = errno;
    }
    // Emptied even after a failed write, so the text neither piles up nor is written again by the
    // destructor.
    out_.clear();
  }

  std::string out_;
  std::vector<Level> levels_;
};

// The JSON document, each record written as the walk reaches it; only the
// notes of the area at hand wait for the end of its records.
class JsonOutput : public ListingOutput {
 public:
  void begin(const Listing& listing) override {
    json_.beginDocument();
    json_.value("database", {{"directory", jsonText(listing.directory)},
                             {"found_by", jsonText(listing.foundBy)},
                             {"read_buffer", listing.chunkSize}});
    json_.value("index", {{"file", "FILESBBS.ADX"},
                          {"length", listing.indexLength},
                          {"layout", listing.layout.indexVersion == 2 ? "new" : "old"},
                          {"index_version", listing.layout.indexVersion},
                          {"record_size", listing.layout.recordSize},
                          {"areas", listing.areas.size()},
                          {"notes", notesJson(listing.indexNotes)}});
    json_.value("settings", {{"file", "SYSFILE.DAT"}, {"notes", notesJson(listing.settingsNotes)}});
    Json flagLegend = Json::object();
    for (const FlagWord& flag : kFlagWords) flagLegend[flag.word] = flag.meaning;
    json_.value("flag_legend", flagLegend);
    // Stays open across all areas and is closed by end.
    json_.openMember("areas", '[');
  }
  // Leaves two levels open, the area's object and its list of records; endArea closes both.
  void beginArea(const AreaListing& area) override {
    json_.openElement('{');
    json_.number("area", area.area);
    json_.number("index_offset", area.indexOffset);
    json_.number("first_record_offset", area.firstRecordOffset);
    json_.text("download_path", jsonText(area.downloadPath));
    json_.number("download_priv", area.downloadPriv);
    json_.openMember("records", '[');
    notes_.clear();
  }
  void record(const AreaListing& area, const RecordRow& row) override {
    json_.openElement('{');
    json_.number("area", area.area);
    json_.number("offset", row.offset);
    json_.text("name", jsonText(row.name));
    json_.number("size", row.size);
    // Date and time are given twice, as readable text here and as the stored 16-bit words below.
    json_.text("date", fatDate(row.fatDate));
    json_.text("time", fatTime(row.fatTime));
    json_.number("fat_date", row.fatDate);
    json_.number("fat_time", row.fatTime);
    json_.number("priv", row.priv);
    json_.openMember("flags", '[');
    for (const std::string& word : flagWords(row.flags)) json_.textElement(word);
    json_.close();
    json_.number("flag_bits", row.flags);
    json_.text("own_path", jsonText(row.ownPath));
    json_.text("full_path", jsonText(row.fullPath));
    json_.boolean("found", row.found);
    json_.close();
  }
  // The list of records is open while notes arrive, so they wait here; after_records tells where
  // among the records each belongs.
  void note(const AreaListing& /*area*/, const Note& note) override { notes_.push_back(note); }
  void endArea(const AreaListing& /*area*/) override {
    // The list has to be closed before "notes" is written, or the notes would land inside it
    // instead of in the area's object.
    json_.close();  // the records
    json_.value("notes", notesJson(notes_));
    json_.close();
  }
  void end(size_t totalRecords) override {
    json_.close();  // the areas
    json_.number("record_count", totalRecords);
    json_.endDocument();
  }

 private:
  JsonWriter json_;
  std::vector<Note> notes_;
};

// "1 record", "2 records".
std::string counted(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The table: its head names the number of an area's records, so each area
// is held until its last record.
class TableOutput : public ListingOutput {
 public:
  // Prints the index and all areas with their settings at once; the records follow later, area by
  // area.
  void begin(const Listing& listing) override {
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
    // Kept for the closing line, as end is given just the number of records. It counts index
    // entries, repeated ones included.
    areaCount_ = listing.areas.size();
  }
  void beginArea(const AreaListing& /*area*/) override {
    rows_.clear();
    notes_.clear();
  }
  void record(const AreaListing& /*area*/, const RecordRow& row) override { rows_.push_back(row); }
  void note(const AreaListing& /*area*/, const Note& note) override { notes_.push_back(note); }
  void endArea(const AreaListing& area) override {
    printf("\nArea %u: %s\n", area.area, counted(rows_.size(), "record").c_str());
    // An area without records gets no column heads, but its notes are still printed below.
    if (!rows_.empty()) {
      printf("  %8s  %-12s %10s %-10s %-8s %4s  %-20s %-4s  %s\n", "Offset", "Name", "Size", "Date",
             "Time", "Priv", "Flags", "Disk", "Own path");
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
      // Notes go before the row they precede: one with afterRecords 2 appears between the second
      // and third rows.
      printNotes(i);
      const RecordRow& row = rows_[i];
      std::string flags;
      for (const std::string& word : flagWords(row.flags))
        flags += (flags.empty() ? "" : ",") + word;
      printf("  %8u  %-12s %10u %-10s %-8s %4u  %-20s %-4s  %s\n", row.offset, row.name.c_str(),
             row.size, fatDate(row.fatDate).c_str(), fatTime(row.fatTime).c_str(), row.priv,
             flags.empty() ? "-" : flags.c_str(), row.found ? "yes" : "no",
             row.ownPath.empty() ? "-" : row.ownPath.c_str());
    }
    // Notes made after the last record match no row index, so they need this extra call; for an
    // empty area it prints the notes with a count of 0.
    printNotes(rows_.size());
  }
  void end(size_t totalRecords) override {
    printf("\n%s in %s.\n", counted(totalRecords, "record").c_str(),
           counted(areaCount_, "area").c_str());
    // Stands on the first line of the legend alone; the later lines are padded to the same width.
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

 private:
  void printNotes(size_t afterRecords) const {
    // Goes through all the area's notes on each call, so notes at the same place keep the order in
    // which they came.
    for (const Note& note : notes_) {
      if (note.afterRecords == afterRecords) printf("  note: %s\n", note.text.c_str());
    }
  }

  size_t areaCount_ = 0;
  std::vector<RecordRow> rows_;
  std::vector<Note> notes_;
};

// ---- The command line.

// --help and --version write to standard output and end with 0.
int show(const char* text) {
  fputs(text, stdout);
  // Makes --help and --version fail with kExitUndecodable when their text cannot be written.
  checkOutput(true);
  return kExitListed;
}

int refuseCommandLine() {
  fputs(kUsage, stderr);
  return kExitNotFound;
}

// The listing of the command line; exits through fail on any refusal.
int listDatabase(int argc, char** argv) {
  bool json = false;
  bool optionsEnded = false;
  const char* directory = nullptr;
  uint16_t units = kDefaultTransferUnits;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Until "--" is met, anything beginning with '-' is an option, so a directory of such a name
    // has to follow "--". A lone "-" is refused as an unknown option.
    if (!optionsEnded && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "--json") {
        json = true;
      } else if (arg == "--buffer" && i + 1 < argc) {
        char* end = nullptr;
        long value = strtol(argv[++i], &end, 10);
        // Trailing characters are refused through end, an empty value because it reads as 0, and
        // an overflowing one because strtol gives its limit, far outside 1 to 32. A --buffer with
        // nothing after it does not get here and is refused as an unknown option.
        if (*end != '\0' || value < 1 || value > 32) fail(kExitNotFound, "--buffer takes 1 to 32");
        units = static_cast<uint16_t>(value);
      } else if (arg == "--help" || arg == "-h") {
        // Acts as soon as it is met: arguments after it are not looked at, while a bad one before
        // it has already been refused.
        return show(kUsage);
      } else if (arg == "--version") {
        return show(versionLine().c_str());
      } else {
        return refuseCommandLine();
      }
    } else if (arg.empty() || directory != nullptr) {
      // Refuses a second directory, and an empty argument too, which would otherwise be read as
      // the current directory.
      return refuseCommandLine();
    } else {
      directory = argv[i];
    }
  }

  Listing listing;
  // 32 units of 2048 bytes are 65536, which would become 0 in 16 bits, so that case takes the
  // largest size instead. 31 units give 63488 and still fit.
  listing.chunkSize =
      units == 32 ? kLargestTransferSize : static_cast<uint16_t>(units * kTransferUnitSize);
  listing.directory = locate(directory, &listing.foundBy);

  std::vector<AreaEntry> table;
  std::vector<uint32_t> indexOffsets;
  // The index comes first, because readSettings fills in the entries it has made.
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
  }
  // Must come after the loop above, which copies each path into a string of its own.
  releaseDownloadPaths(table.data(), static_cast<uint16_t>(table.size()));
  RecordFile records;
  openRecords(listing.directory, listing.chunkSize, &records);

  if (json) {
    JsonOutput output;
    listRecords(listing, &records, &output);
  } else {
    TableOutput output;
    listRecords(listing, &records, &output);
  }
  return kExitListed;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before anything is written, so that a failed write comes back as an error for checkOutput
  // to report instead of ending the process by a signal.
  ignoreWriteSignals();
  try {
    return listDatabase(argc, argv);
  } catch (const std::exception& error) {
    // Reached for exceptions such as a failed allocation. The outputs have been unwound by then,
    // so JSON text still held has gone to standard output, where the document is left incomplete.
    fprintf(stderr, "kade-list: %s\n", error.what());
    return kExitUndecodable;
  }
}
