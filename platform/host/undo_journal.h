// The undo journal of the host build: its layout, and the one encoder and
// decoder of it. kade's host services write it while a run changes
// FILESBBS.DAT; kade-undo reads it back. Hosted code.
//
// A journal is the runs appended one after another, each a run header
// followed by its entries. All integers are little-endian; every block ends
// with a check value, FNV-1a (32-bit) over all of the block's bytes before it.
//
// Run header ("K"):
//   0   8  magic "KADEUNDO"
//   8   2  format version (1)
//   10  2  P, length of the database path
//   12  4  length of FILESBBS.DAT in bytes when it was opened
//   16  8  time of the open, seconds since 1970-01-01 00:00 UTC (signed)
//   24  4  C, length of the command line
//   28  P  the database's full host path (no terminator)
//   28+P C  the command line: each argument, argument 0 first, followed by a NUL
//   +C  4  check value
//
// Record entry ("R", 137 bytes), written before the record's fixed part is:
//   0   1  'R'
//   1   4  the record's offset in FILESBBS.DAT
//   5   64 the fixed part before the write
//   69  64 the fixed part the run writes
//   133 4  check value
//
// Erase entry ("E"), written right before a kill erases a file; it belongs
// to the record entry that follows it:
//   0   1  'E'
//   1   2  L, length of the path
//   3   L  the file's full host path (no terminator)
//   3+L 4  check value
#ifndef KADE_PLATFORM_HOST_UNDO_JOURNAL_H_
#define KADE_PLATFORM_HOST_UNDO_JOURNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const char kJournalMagic[] = "KADEUNDO";  // 8 bytes in the file, no terminator
const uint16_t kJournalMagicSize = 8;
const uint16_t kJournalVersion = 1;
const uint16_t kJournalImageSize = 64;  // a record's fixed part
const uint8_t kJournalRecordKind = 'R';
const uint8_t kJournalEraseKind = 'E';
const size_t kJournalHeaderFixedSize = 28;
const size_t kJournalRecordEntrySize = 137;
const size_t kJournalCheckSize = 4;

struct JournalRunHeader {
  std::string databasePath;
  uint32_t databaseLength = 0;
  int64_t openedAt = 0;  // seconds since 1970 UTC
  std::vector<std::string> commandLine;
};

struct JournalEntry {
  uint64_t at = 0;   // where the entry begins in the journal
  uint8_t kind = 0;  // kJournalRecordKind or kJournalEraseKind
  // A record entry:
  uint32_t recordOffset = 0;
  uint8_t before[kJournalImageSize] = {};
  uint8_t after[kJournalImageSize] = {};
  // An erase entry:
  std::string erasedPath;
};

struct JournalRun {
  uint64_t at = 0;  // where its header begins in the journal
  JournalRunHeader header;
  std::vector<JournalEntry> entries;  // in the order the run wrote them
};

// Where and why a journal cannot be read.
struct JournalDamage {
  uint64_t offset = 0;
  std::string reason;
};

// FNV-1a, 32-bit, over size bytes.
uint32_t journalCheckValue(const uint8_t* bytes, size_t size);

// The bytes of a run header.
std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header);
// Fills out (kJournalRecordEntrySize bytes) with a record entry.
void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after);
// The bytes of an erase entry; a path of more than 65535 bytes is cut.
std::vector<uint8_t> encodeJournalEraseEntry(const std::string& path);

// Decodes a whole journal. Gives true and every run in order, or false and
// the first damage: a block cut short, an unknown block, a wrong check value
// or version, an entry before any run header, a record entry outside the
// database length of its run. An empty journal decodes to no runs.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage);

#endif  // KADE_PLATFORM_HOST_UNDO_JOURNAL_H_
