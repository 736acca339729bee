// The undo journal of the host build: its layout, and the one encoder and
// decoder of it. kade's host services write it while a run changes
// FILESBBS.DAT; kade-undo reads it back. Hosted code.
//
// A journal is the runs appended one after another, each a run header
// followed by its entries and, from format version 3, an end block, with
// undo marks between them. All integers are little-endian; every block ends
// with a check value, FNV-1a (32-bit) over all of the block's bytes before
// it. A journal may hold runs of format versions 1 to 3; a version-1 run has
// no marker path, and its erase entries hold only a path. Undo marks belong
// to version 2 and later and may name a run of any version.
//
// A block cut short by the end of the journal is the trace of a run that was
// stopped while it wrote: it is left out (the tail), and the run it belongs
// to ends at its last whole entry. Every entry is written before the change
// it stands for, so the whole entries cover every change the run made.
//
// Run header ("K"), version 3:
//   0   8  magic "KADEUNDO"
//   8   2  format version (3)
//   10  2  P, length of the database path
//   12  4  length of FILESBBS.DAT in bytes when it was opened
//   16  8  time of the open, seconds since 1970-01-01 00:00 UTC (signed)
//   24  4  C, length of the command line
//   28  2  M, length of the task-active marker path (version 1: absent, and
//          the texts begin at 28)
//   30  8  device number of FILESBBS.DAT (versions 1 and 2: absent, and the
//          texts begin at 30)
//   38  8  inode number of FILESBBS.DAT
//   46  P  the database's full host path (no terminator)
//   46+P C  the command line: each argument, argument 0 first, followed by a NUL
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
// Erase entry ("E"), versions 2 and 3: written after the record entry of the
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
// End block ("Z", 13 bytes), version 3: closes the run after its last entry.
// A version-3 run without one was stopped (cut short):
//   0   1  'Z'
//   1   4  the number of the run's entries
//   5   4  FNV-1a (32-bit) over every byte of the run's header and entries
//   9   4  check value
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

#include "platform/coding.h"

const char kJournalMagic[] = "KADEUNDO";  // 8 bytes in the file, no terminator
const uint16_t kJournalMagicSize = 8;
const uint16_t kJournalVersion = 3;       // the version this program writes
const uint16_t kJournalFirstVersion = 1;  // the oldest it reads
const uint16_t kJournalImageSize = 64;    // a record's fixed part
const uint8_t kJournalRecordKind = 'R';
const uint8_t kJournalEraseKind = 'E';
const uint8_t kJournalUndoMarkKind = 'U';
const uint8_t kJournalEndKind = 'Z';
const uint8_t kJournalErasedFile = 'F';
const uint8_t kJournalErasedLink = 'L';
const size_t kJournalRecordEntrySize = 137;
const size_t kJournalUndoMarkSize = 21;
const size_t kJournalEndSize = 13;
const size_t kJournalCheckSize = 4;

struct JournalRunHeader {
  uint16_t version = kJournalVersion;
  std::string databasePath;
  uint32_t databaseLength = 0;
  int64_t openedAt = 0;  // seconds since 1970 UTC
  std::vector<std::string> commandLine;
  std::string markerPath;  // version 2 and later; empty in a version-1 run
  uint64_t device = 0;     // version 3: FILESBBS.DAT's device and inode
  uint64_t inode = 0;
};

// What an erase removes.
struct JournalErase {
  std::string path;
  bool link = false;       // a symbolic link (version 2 and later)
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
  bool ended = false;                  // version 3: its end block was read
  uint64_t endAt = 0;                  // where the end block begins
  bool cutShort = false;               // stopped: a version-3 run without its end block,
                                       // or the run that the tail belongs to
};

// Where and why a journal cannot be read.
struct JournalDamage {
  uint64_t offset = 0;
  std::string reason;
};

// The block cut short by the end of the journal; size 0 when there is none.
struct JournalTail {
  uint64_t at = 0;
  uint64_t size = 0;
  uint8_t kind = 0;  // its first byte
};

// FNV-1a, 32-bit, over size bytes, going on from start.
const uint32_t kJournalCheckStart = kFnv1aStart;
uint32_t journalCheckValue(const uint8_t* bytes, size_t size, uint32_t start = kJournalCheckStart);

// The bytes of a run header in header.version's layout.
std::vector<uint8_t> encodeJournalRunHeader(const JournalRunHeader& header);
// Fills out (kJournalRecordEntrySize bytes) with a record entry.
void encodeJournalRecordEntry(uint8_t* out, uint32_t recordOffset, const uint8_t* before,
                              const uint8_t* after);
// The bytes of an erase entry in version's layout; texts of more than 65535
// bytes are cut.
std::vector<uint8_t> encodeJournalEraseEntry(const JournalErase& erase,
                                             uint16_t version = kJournalVersion);
// Fills out (kJournalEndSize bytes) with the end block of a run of entries
// entries whose header and entries have the check value runCheck.
void encodeJournalEnd(uint8_t* out, uint32_t entries, uint32_t runCheck);
// Fills out (kJournalUndoMarkSize bytes) with an undo mark for the run whose
// header begins at runAt.
void encodeJournalUndoMark(uint8_t* out, uint64_t runAt, int64_t undoneAt);

// Where a journal's bytes come from.
class JournalSource {
 public:
  virtual ~JournalSource() = default;
  virtual uint64_t size() = 0;
  // Reads exactly count bytes at offset (all within size()); false when the
  // read fails.
  virtual bool readAt(uint64_t offset, uint8_t* out, size_t count) = 0;
};

// One whole block of a journal, as a JournalReader gives it.
struct JournalItem {
  enum Kind : uint8_t { kRun, kEntry, kEnd, kMark };
  Kind kind = kRun;
  uint64_t at = 0;
  size_t run = 0;           // the run it belongs to (a mark: the run it names), from 0
  JournalRunHeader header;  // kRun
  JournalEntry entry;       // kEntry
  uint32_t endEntries = 0;  // kEnd
  JournalUndoMark mark;     // kMark
};

// Reads a journal block by block, keeping only what the rules between blocks
// need (where each run begins), so that its memory does not grow with the
// entries.
class JournalReader {
 public:
  explicit JournalReader(JournalSource* source);
  // Goes on at the entry at `at` of run `run`, a run of version with
  // databaseLength: for a second walk over entries the reader gave before.
  // The end block and the rules between runs are not checked from there.
  void resumeInRun(uint64_t at, size_t run, uint16_t version, uint32_t databaseLength);
  // The next whole block: true with *item; false at the end of the journal,
  // at its tail, at damage and when a read fails.
  bool next(JournalItem* item);
  bool damaged() const { return !damage_.reason.empty(); }
  const JournalDamage& damage() const { return damage_; }
  bool readFailed() const { return readFailed_; }
  const JournalTail& tail() const { return tail_; }
  // Where the whole blocks read so far end.
  uint64_t wholeLength() const { return at_; }

 private:
  bool fetch(uint64_t at, size_t count, const uint8_t** bytes);
  bool fail(uint64_t at, const std::string& reason);
  bool torn(uint64_t at);
  bool readHeader(JournalItem* item);
  bool readEntry(uint8_t kind, JournalItem* item);
  bool readEnd(JournalItem* item);
  bool readMark(JournalItem* item);

  JournalSource* source_;
  uint64_t size_;
  uint64_t at_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
  std::vector<uint64_t> runStarts_;
  bool inRun_ = false;
  uint16_t version_ = 0;
  uint32_t databaseLength_ = 0;
  uint32_t entries_ = 0;
  uint32_t runCheck_ = kJournalCheckStart;
  bool ended_ = false;
  bool checkEnd_ = true;
  bool stopped_ = false;
  bool readFailed_ = false;
  JournalDamage damage_;
  JournalTail tail_;
};

// Decodes a whole journal. Gives true and every run in order (and the tail
// left out, when tail is given), or false and the first damage: a whole
// block that is unknown or whose check value is wrong, a wrong version, an
// entry before any run header or after its run's end block, an end block
// that does not match its run, a record entry outside the database length of
// its run, an undo mark that names no run before it. An empty journal
// decodes to no runs.
bool decodeJournal(const uint8_t* data, size_t size, std::vector<JournalRun>* runs,
                   JournalDamage* damage, JournalTail* tail = nullptr);

#endif  // KADE_SAFETY_UNDO_JOURNAL_H_
