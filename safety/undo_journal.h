// The undo journal of the host build: its layout, and the one encoder and
// decoder of it. kade's host services write it while a run changes
// FILESBBS.DAT; kade-undo reads it back. Hosted code.
//
// A journal is the runs appended one after another, each a run header
// followed by its entries, with undo marks between them. All integers are
// little-endian; every block ends with a check value, FNV-1a (32-bit) over
// all of the block's bytes before it. A journal may hold runs of format
// versions 1 and 2; a version-1 run has no marker path, and its erase entries
// hold only a path. Undo marks belong to version 2 and may name a run of
// either version.
//
// Run header ("K"), version 2:
//   0   8  magic "KADEUNDO"
//   8   2  format version (2)
//   10  2  P, length of the database path
//   12  4  length of FILESBBS.DAT in bytes when it was opened
//   16  8  time of the open, seconds since 1970-01-01 00:00 UTC (signed)
//   24  4  C, length of the command line
//   28  2  M, length of the task-active marker path (version 1: absent, and
//          the texts begin at 28)
//   30  P  the database's full host path (no terminator)
//   30+P C  the command line: each argument, argument 0 first, followed by a NUL
//   +C  M  the full host path of the task-active marker the run checked
//   +M  4  check value
//
// Record entry ("R", 137 bytes), written before the record's fixed part is:
//   0   1  'R'
//   1   4  the record's offset in FILESBBS.DAT
//   5   64 the fixed part before the write
//   69  64 the fixed part the run writes
//   133 4  check value
//
// Erase entry ("E"), version 2: written after the record entry of the
// record whose file a kill erases, before the erase; it belongs to the record
// entry before it:
//   0   1  'E'
//   1   1  what the erase removes: 'F' a file, 'L' a symbolic link
//   2   2  L, length of the path
//   4   2  T, length of the link's target (0 for a file)
//   6   L  the full host path that is removed (no terminator)
//   6+L T  where the link points, as it was read from the link
//   +T  4  check value
// Version 1 ("E", written before the erase, and before its record entry):
//   0   1  'E'
//   1   2  L, length of the path
//   3   L  the file's full host path, symbolic links resolved
//   3+L 4  check value
//
// Undo mark ("U", 21 bytes), written by kade-undo after a restore that
// completed:
//   0   1  'U'
//   1   8  where the header of the run it undid begins in the journal
//   9   8  time of the restore, seconds since 1970-01-01 00:00 UTC (signed)
//   17  4  check value
#ifndef KADE_SAFETY_UNDO_JOURNAL_H_
#define KADE_SAFETY_UNDO_JOURNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const char kJournalMagic[] = "KADEUNDO";  // 8 bytes in the file, no terminator
const uint16_t kJournalMagicSize = 8;
const uint16_t kJournalVersion = 2;       // the version this program writes
const uint16_t kJournalFirstVersion = 1;  // the oldest it reads
const uint16_t kJournalImageSize = 64;    // a record's fixed part
const uint8_t kJournalRecordKind = 'R';
const uint8_t kJournalEraseKind = 'E';
const uint8_t kJournalUndoMarkKind = 'U';
const uint8_t kJournalErasedFile = 'F';
const uint8_t kJournalErasedLink = 'L';
const size_t kJournalRecordEntrySize = 137;
const size_t kJournalUndoMarkSize = 21;
const size_t kJournalCheckSize = 4;

struct JournalRunHeader {
  uint16_t version = kJournalVersion;
  std::string databasePath;
  uint32_t databaseLength = 0;
  int64_t openedAt = 0;  // seconds since 1970 UTC
  std::vector<std::string> commandLine;
  std::string markerPath;  // version 2; empty in a version-1 run
};

// What an erase removes.
struct JournalErase {
  std::string path;
  bool link = false;       // a symbolic link (version 2 only)
  std::string linkTarget;  // where the link pointed
};

struct JournalEntry {
  uint64_t at = 0;   // where the entry begins in the journal
  uint8_t kind = 0;  // kJournalRecordKind or kJournalEraseKind
  // A record entry:
  uint32_t recordOffset = 0;
  uint8_t before[kJournalImageSize] = {};
  uint8_t after[kJournalImageSize] = {};
  // An erase entry:
  JournalErase erase;
};

struct JournalUndoMark {
  uint64_t at = 0;  // where the mark begins in the journal
  int64_t undoneAt = 0;
};

struct JournalRun {
  uint64_t at = 0;  // where its header begins in the journal
  JournalRunHeader header;
  std::vector<JournalEntry> entries;   // in the order the run wrote them
  std::vector<JournalUndoMark> marks;  // the undo marks that name it, in order
};

// Where and why a journal cannot be read.
struct JournalDamage {
  uint64_t offset = 0;
  std::string reason;
};

// FNV-1a, 32-bit, over size bytes.
uint32_t journalCheckValue(const uint8_t* bytes, size_t size);

// The bytes of a run header in header.version's layout.
std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header);
// Fills out (kJournalRecordEntrySize bytes) with a record entry.
void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after);
// The bytes of an erase entry in version's layout; texts of more than 65535
// bytes are cut.
std::vector<uint8_t> encodeJournalEraseEntry(const JournalErase& erase,
                                             uint16_t version = kJournalVersion);
// Fills out (kJournalUndoMarkSize bytes) with an undo mark for the run whose
// header begins at runAt.
void encodeJournalUndoMark(uint8_t* out, uint64_t runAt, int64_t undoneAt);

// Decodes a whole journal. Gives true and every run in order, or false and
// the first damage: a block cut short, an unknown block, a wrong check value
// or version, an entry before any run header, a record entry outside the
// database length of its run, an undo mark that names no run before it. An
// empty journal decodes to no runs.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage);

#endif  // KADE_SAFETY_UNDO_JOURNAL_H_
