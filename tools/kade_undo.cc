// kade-undo: gives back the records that a run of kade changed, from the undo
// journal that the run kept (KADE_UNDO=FILE), and marks the run undone in the
// journal. The journal is read through safety/undo_journal, the
// records through filesdb/file_record, and the database is reached through
// the same file access, sharing and task check as kade's own run.
//
//   kade-undo [--check] [--run N] [--] FILE
//   kade-undo --list [--] FILE
//
// Results go to standard output; every message and error, the database
// open's markers among them, to standard error.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesdb/file_record.h"
#include "platform/file_access.h"
#include "platform/linux/linux_console.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_signals.h"
#include "platform/services.h"
#include "platform/version.h"
#include "run/startup_config.h"
#include "safety/journal_file.h"
#include "safety/undo_journal.h"

namespace {

enum ExitCode : uint8_t {
  kRestored = 0,
  kRefused = 1,
  kDamaged = 2,
  kTaskActive = 3,
  kLeftOver = 4,
  kReadError = 5,
  kWriteError = 6,
};

const char kUsage[] =
    "Usage: kade-undo [--check] [--run N] [--] FILE\n"
    "       kade-undo --list [--] FILE\n"
    "Gives back the records of FILESBBS.DAT that the last run kept in the undo\n"
    "journal FILE changed (KADE_UNDO=FILE), newest first, and marks the run undone.\n"
    "  --check    report what would be restored; write nothing\n"
    "  --run N    the Nth run in FILE instead of the last one not undone (see --list)\n"
    "  --list     show the runs in FILE\n"
    "  --help, -h show this text\n"
    "  --version  show the version\n";
// The --version line.
std::string versionLine() {
  return std::string("kade-undo (kade) ") + kProgramVersion + "\n";
}

// The journal is waited for as the database is: four attempts, a second
// apart.
const int kLockAttempts = 4;

struct Options {
  bool check = false;
  bool list = false;
  bool help = false;
  bool version = false;
  long run = 0;  // 0: the last one that changed something and is not undone
  std::string journal;
};

void writeAll(int fd, const std::string& text) {
  writeWhole(fd, text.data(), text.size());
}

// A result, on standard output.
// Results are gathered and written in pieces of at least this, and before
// every message and the end.
const size_t kResultPiece = 65536;
std::string& results() {
  static std::string& pending = *new std::string;
  return pending;
}

void flushResults() {
  writeAll(STDOUT_FILENO, results());
  results().clear();
}

void say(const std::string& text) {
  results() += text;
  if (results().size() >= kResultPiece) flushResults();
}

// A message, on standard error.
void complain(const std::string& text) {
  flushResults();
  consoleFlush();
  writeAll(STDERR_FILENO, text);
}

[[noreturn]] void end(ExitCode code) {
  flushResults();
  exitProcess(code);
}

[[noreturn]] void refuse(ExitCode code, const std::string& why) {
  complain("kade-undo: " + why + "\n");
  end(code);
}

bool parseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool option = !optionsEnded && !word.empty() && word[0] == '-';
    if (!option) {
      if (!options->journal.empty()) return false;  // a second file
      options->journal = word;
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--check") {
      options->check = true;
    } else if (word == "--list") {
      options->list = true;
    } else if (word == "--help" || word == "-h") {
      options->help = true;
    } else if (word == "--version") {
      options->version = true;
    } else if (word == "--run") {
      if (i + 1 >= argc) return false;
      char* stop = nullptr;
      errno = 0;
      options->run = strtol(argv[++i], &stop, 10);
      if (errno != 0 || *stop != '\0' || options->run < 1) return false;
    } else {
      return false;  // an unknown option
    }
  }
  if (options->help || options->version) return true;
  return !options->journal.empty() && !(options->list && (options->check || options->run != 0));
}

// A command line as the operator could type it again.
std::string shownCommandLine(const std::vector<std::string>& words) {
  std::string shown;
  for (const std::string& word : words) {
    if (!shown.empty()) shown += ' ';
    bool plain = !word.empty();
    for (char c : word) {
      if (!(isalnum(static_cast<unsigned char>(c)) || strchr("._-/:=,+@%\\", c) != nullptr)) {
        plain = false;
      }
    }
    if (plain) {
      shown += word;
      continue;
    }
    shown += '\'';
    for (char c : word) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    shown += '\'';
  }
  return shown;
}

std::string shownTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc = {};
  if (gmtime_r(&t, &utc) == nullptr) return std::to_string(seconds) + " seconds";
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string storedName(const uint8_t* image) {
  FileRecord record;
  copyFixedPart(&record, image);
  char name[kFileNameFieldSize];
  storedFileName(&record, name);
  return name;
}

// ---- The journal.

struct Journal {
  std::string path;
  int fd = -1;
  uint64_t size = 0;
  JournalTail tail;  // the block cut short at its end, left out
};

// What kade-undo keeps of a run while it reads the journal: never its
// entries, so that its memory does not grow with them.
struct RunSummary {
  uint64_t at = 0;
  JournalRunHeader header;
  uint64_t firstEntryAt = 0;  // where its entries begin
  size_t entries = 0;
  size_t records = 0;
  size_t lost = 0;  // erased files that are still missing
  bool undone = false;
  int64_t undoneAt = 0;  // of its first undo mark
  bool cutShort = false;
};

[[noreturn]] void damaged(const Journal& journal, const JournalReader& reader) {
  if (reader.readFailed()) refuse(kReadError, "the journal " + journal.path + " cannot be read");
  refuse(kDamaged, "the journal " + journal.path + " is damaged at offset " +
                       std::to_string(reader.damage().offset) + ": " + reader.damage().reason +
                       "; nothing was written.");
}

// A path as one line shows it: a newline as \n, a backslash as \\, any
// other control byte as \xHH.
std::string shownPath(const std::string& path) {
  std::string shown;
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Opens the journal (for appending its undo mark unless only listing) and
// takes its lock (shared for a list, exclusive otherwise).
void openJournal(const Options& options, Journal* journal) {
  journal->path = options.journal;
  const std::string& path = journal->path;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    refuse(kRefused, "the journal " + path + " cannot be found: " + strerror(errno));
  }
  std::string why;
  journal->fd = openJournalFile(path, options.list ? O_RDONLY : O_RDWR | O_APPEND, &why);
  if (journal->fd < 0)
    refuse(kRefused, "the journal " + path + ": " + why + "; nothing was written.");
  int lock = (options.list ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (int attempt = 1; flock(journal->fd, lock) != 0; ++attempt) {
    if (errno != EWOULDBLOCK || attempt == kLockAttempts) {
      refuse(kRefused, "the journal " + path + ": another run is writing it; nothing was written.");
    }
    sleepSeconds(1);
  }
  if (fstat(journal->fd, &st) != 0) {
    refuse(kReadError, "the journal " + path + " cannot be read: " + strerror(errno));
  }
  journal->size = static_cast<uint64_t>(st.st_size);
}

// True when the erase's path is gone: the file (or the link) cannot be
// brought back.
bool eraseLost(uint16_t version, const JournalEntry& entry) {
  struct stat st;
  // A version-1 entry holds the file's path with links resolved.
  if (version == 1) return stat(entry.erase.path.c_str(), &st) != 0;
  return lstat(entry.erase.path.c_str(), &st) != 0;
}

// Reads the journal through, checking every block, and sums up its runs.
std::vector<RunSummary> readRuns(Journal* journal) {
  FileJournalSource source(journal->fd);
  JournalReader reader(&source);
  std::vector<RunSummary> runs;
  JournalItem item;
  while (reader.next(&item)) {
    switch (item.kind) {
      case JournalItem::kRun:
        runs.emplace_back();
        runs.back().at = item.at;
        runs.back().header = item.header;
        runs.back().firstEntryAt = reader.wholeLength();
        runs.back().cutShort = item.header.version >= 3;
        break;
      case JournalItem::kEntry: {
        RunSummary& run = runs.back();
        ++run.entries;
        if (item.entry.kind == kJournalRecordKind) {
          ++run.records;
        } else if (eraseLost(run.header.version, item.entry)) {
          ++run.lost;
        }
        break;
      }
      case JournalItem::kEnd:
        runs.back().cutShort = false;
        break;
      case JournalItem::kMark:
        if (!runs[item.run].undone) runs[item.run].undoneAt = item.mark.undoneAt;
        runs[item.run].undone = true;
        break;
    }
  }
  if (reader.damaged() || reader.readFailed()) damaged(*journal, reader);
  journal->tail = reader.tail();
  const uint8_t kind = journal->tail.kind;
  if (journal->tail.size > 0 && !runs.empty() &&
      (kind == kJournalRecordKind || kind == kJournalEraseKind || kind == kJournalEndKind)) {
    runs.back().cutShort = true;
  }
  return runs;
}

// Says that the tail is left out (or, before the undo mark, taken off).
void noteTail(const Journal& journal, bool takenOff) {
  if (journal.tail.size == 0) return;
  complain("kade-undo: the journal " + journal.path + " ends in a block cut short at offset " +
           std::to_string(journal.tail.at) + " (" + std::to_string(journal.tail.size) +
           " bytes), left by a stopped run: " + (takenOff ? "it was taken off" : "it is left out") +
           ".\n");
}

// Calls visit for each entry of run in the order the run wrote them, from
// the entry at `from` on, at most limit of them (0: all).
template <typename Visit>
void forEachEntry(const Journal& journal, const RunSummary& run, uint64_t from, size_t limit,
                  Visit visit) {
  FileJournalSource source(journal.fd);
  JournalReader reader(&source);
  reader.resumeInRun(from, 0, run.header.version, run.header.databaseLength);
  JournalItem item;
  size_t seen = 0;
  while ((limit == 0 || seen < limit) && reader.next(&item)) {
    if (item.kind == JournalItem::kMark) continue;
    if (item.kind != JournalItem::kEntry) break;
    ++seen;
    visit(item.entry);
  }
  if (reader.damaged() || reader.readFailed()) damaged(journal, reader);
}

// Makes sure the journal has room for the undo mark before anything is
// restored; the mark goes where the whole blocks end.
void reserveUndoMark(const Journal& journal) {
  uint64_t whole = journal.tail.size > 0 ? journal.tail.at : journal.size;
  off_t end = static_cast<off_t>(whole + kJournalUndoMarkSize);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) > limit.rlim_cur) {
    refuse(kRefused, "the journal " + journal.path + " cannot take its undo mark: " +
                         strerror(EFBIG) + "; nothing was written.");
  }
  if (fallocate(journal.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(whole),
                static_cast<off_t>(kJournalUndoMarkSize)) == 0) {
    return;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS) return;  // the file system cannot tell
  refuse(kRefused, "the journal " + journal.path +
                       " cannot take its undo mark: " + strerror(errno) + "; nothing was written.");
}

void appendUndoMark(const Journal& journal, const RunSummary& run) {
  uint64_t whole = journal.tail.size > 0 ? journal.tail.at : journal.size;
  int error = 0;
  // A tail left by a stopped run is taken off first: the mark must follow
  // whole blocks.
  if (journal.tail.size > 0) {
    if (ftruncate(journal.fd, static_cast<off_t>(whole)) != 0) {
      error = errno;
    } else {
      noteTail(journal, true);
    }
  }
  uint8_t mark[kJournalUndoMarkSize];
  encodeJournalUndoMark(mark, run.at, static_cast<int64_t>(time(nullptr)));
  ssize_t n = -1;
  if (error == 0) {
    do {
      n = write(journal.fd, mark, sizeof mark);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof mark)) return;
    error = n < 0 ? errno : ENOSPC;
  }
  // A mark cut short is taken back off, so that the journal stays whole.
  if (n > 0 && ftruncate(journal.fd, static_cast<off_t>(whole)) != 0) error = errno;
  refuse(kWriteError, "the undo mark cannot be written to the journal " + journal.path + ": " +
                          strerror(error) +
                          "; the records were restored, and the run still shows as open.");
}

// ---- What a run changed.

bool changedSomething(const RunSummary& run) {
  return run.entries > 0;
}

void listRuns(const std::vector<RunSummary>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunSummary& run = runs[i];
    std::string state = !changedSomething(run) ? "no changes"
                        : !run.undone          ? "open"
                                               : "undone " + shownTime(run.undoneAt);
    if (run.cutShort) state += ", cut short";
    say("Run " + std::to_string(i + 1) + ": " + shownTime(run.header.openedAt) + ", " +
        plural(run.records, "record", "records") + ", " +
        plural(run.lost, "erased file", "erased files") + " lost, " + state + "\n  " +
        shownCommandLine(run.header.commandLine) + "\n  " + shownPath(run.header.databasePath) +
        " (" + std::to_string(run.header.databaseLength) + " bytes)\n");
  }
}

// The run to give back: the one --run names, or the last that changed
// something and is not undone.
size_t chosenRun(const Options& options, const Journal& journal,
                 const std::vector<RunSummary>& runs) {
  if (options.run == 0) {
    for (size_t i = runs.size(); i > 0; --i) {
      if (changedSomething(runs[i - 1]) && !runs[i - 1].undone) return i - 1;
    }
    refuse(kRefused, "the journal " + journal.path +
                         " holds no run that changed something and is not undone; nothing was "
                         "written.");
  }
  if (static_cast<unsigned long>(options.run) > runs.size()) {
    refuse(kRefused, "the journal " + journal.path + " holds " +
                         plural(runs.size(), "run", "runs") + ", no run " +
                         std::to_string(options.run) + ".");
  }
  size_t index = static_cast<size_t>(options.run - 1);
  if (runs[index].undone) {
    refuse(kRefused, "run " + std::to_string(options.run) + " of the journal " + journal.path +
                         " was undone at " + shownTime(runs[index].undoneAt) +
                         "; nothing was written.");
  }
  return index;
}

// Ends the run with exit code 3 while the Opus task is active: by the marker
// the run checked, and by OPUS when it is set.
void checkTask(const RunSummary& run) {
  const std::string& marker = run.header.markerPath;
  if (!marker.empty() && fileExists(marker.c_str())) {
    refuse(kTaskActive,
           "the Opus task is active (" + shownPath(marker) + " exists); nothing was written.");
  }
  bool opusSet = getEnvironmentValue("OPUS") != nullptr;
  if (marker.empty() && !opusSet) {
    complain(
        "kade-undo: the run does not say which task-active marker it checked, and OPUS is not "
        "set: the task check is skipped.\n");
  }
  locateDatabase();
  if (taskMarkerExists()) {
    refuse(kTaskActive, "the Opus task is active; nothing was written.");
  }
}

// The entries of the run to give back, read once in order: where to go on
// for each piece of them (the restore walks the pieces from the last), and
// which records they change.
const size_t kPieceEntries = 1024;
struct RunEntries {
  std::vector<uint64_t> pieces;  // where every kPieceEntries-th entry begins
  // One bit for each 64 bytes of the database: a record entry begins there.
  // Two records never begin within the same 64 bytes.
  std::vector<uint64_t> changed;
  std::set<uint32_t> repeated;  // offsets of records changed more than once
  uint64_t writesEnd = 0;       // where the last byte the restore may write ends
};

bool testAndSet(std::vector<uint64_t>* bits, uint32_t offset) {
  uint32_t slot = offset / kJournalImageSize;
  uint64_t bit = 1ull << (slot % 64);
  uint64_t& word = (*bits)[slot / 64];
  bool was = (word & bit) != 0;
  word |= bit;
  return was;
}

bool isSet(const std::vector<uint64_t>& bits, uint32_t offset) {
  uint32_t slot = offset / kJournalImageSize;
  return slot / 64 < bits.size() && (bits[slot / 64] & (1ull << (slot % 64))) != 0;
}

RunEntries readRunEntries(const Journal& journal, const RunSummary& run) {
  RunEntries result;
  result.changed.resize(run.header.databaseLength / kJournalImageSize / 64 + 1);
  size_t count = 0;
  forEachEntry(journal, run, run.firstEntryAt, 0, [&](const JournalEntry& entry) {
    if (count++ % kPieceEntries == 0) result.pieces.push_back(entry.at);
    if (entry.kind != kJournalRecordKind) return;
    if (testAndSet(&result.changed, entry.recordOffset)) result.repeated.insert(entry.recordOffset);
    uint64_t end = static_cast<uint64_t>(entry.recordOffset) + kJournalImageSize;
    if (end > result.writesEnd) result.writesEnd = end;
  });
  return result;
}

// Refuses to give back run `index` while a later run that is not undone
// changed one of its records: undone first, that run's changes would be
// lost, and the record would not hold what it held before either.
void checkOrder(const Journal& journal, const std::vector<RunSummary>& runs, size_t index,
                const RunEntries& entries) {
  for (size_t later = index + 1; later < runs.size(); ++later) {
    const RunSummary& run = runs[later];
    if (run.undone || run.records == 0) continue;
    bool overlap = false;
    uint32_t at = 0;
    forEachEntry(journal, run, run.firstEntryAt, 0, [&](const JournalEntry& entry) {
      if (overlap || entry.kind != kJournalRecordKind) return;
      if (isSet(entries.changed, entry.recordOffset)) {
        overlap = true;
        at = entry.recordOffset;
      }
    });
    if (!overlap) continue;
    refuse(kRefused, "run " + std::to_string(later + 1) + " of the journal " + journal.path +
                         ", which is later and not undone, changed the record at offset " +
                         std::to_string(at) + " that run " + std::to_string(index + 1) +
                         " changed: undo run " + std::to_string(later + 1) +
                         " first; nothing was written.");
  }
}

// The restore's database as the record writes leave it: the restore reads
// its own writes back from the file; --check keeps the records it would
// have written, those the run changed more than once, aside.
struct Outcome {
  size_t restored = 0;
  size_t unchanged = 0;
  size_t conflicts = 0;
  size_t lost = 0;
};

struct Restore {
  int16_t handle = -1;
  bool check = false;
  const RunEntries* entries = nullptr;
  std::map<uint32_t, std::vector<uint8_t>> simulated;  // --check: offset to bytes
  Outcome outcome;
};

// Restores one record entry (only its "after" bytes are overwritten).
void restoreRecord(Restore* restore, const JournalEntry& entry) {
  uint8_t now[kJournalImageSize];
  if (readAt(restore->handle, now, kJournalImageSize, entry.recordOffset) != kJournalImageSize) {
    refuse(kReadError, "a read of the database failed.");
  }
  auto kept = restore->simulated.find(entry.recordOffset);
  if (kept != restore->simulated.end()) memcpy(now, kept->second.data(), kJournalImageSize);
  Outcome* outcome = &restore->outcome;
  std::string at = "offset " + std::to_string(entry.recordOffset) + ": ";
  std::string before = storedName(entry.before);
  std::string after = storedName(entry.after);
  std::string names = before == after ? before : after + " back to " + before;
  if (memcmp(now, entry.after, kJournalImageSize) == 0) {
    if (!restore->check && writeAt(restore->handle, entry.before, kJournalImageSize,
                                   entry.recordOffset) != kJournalImageSize) {
      refuse(kWriteError, "a write to the database failed.");
    }
    if (restore->check && restore->entries->repeated.count(entry.recordOffset) != 0) {
      restore->simulated[entry.recordOffset].assign(entry.before, entry.before + kJournalImageSize);
    }
    ++outcome->restored;
    say((restore->check ? "Would restore " : "Restored      ") + at + names + "\n");
  } else if (memcmp(now, entry.before, kJournalImageSize) == 0) {
    ++outcome->unchanged;
    say("Unchanged     " + at + before + " holds what it held before the run\n");
  } else {
    ++outcome->conflicts;
    say("Conflict      " + at + storedName(now) + " has changed since the run; kept as it is\n");
  }
}

void noteErase(const RunSummary& run, const JournalEntry& entry, Outcome* outcome) {
  if (!eraseLost(run.header.version, entry)) return;  // not erased after all, or back
  ++outcome->lost;
  const JournalErase& erase = entry.erase;
  std::string what = erase.link ? " (a symbolic link to " + shownPath(erase.linkTarget) + ")" : "";
  say("Erased        " + shownPath(erase.path) + what + ": cannot be brought back\n");
}

// Whether the last part of path, or of the file a symbolic link leads to, is
// FILESBBS.DAT in any letter case.
bool namedAsTheDatabase(const std::string& path) {
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  size_t slash = target.find_last_of('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return strcasecmp(name.c_str(), "FILESBBS.DAT") == 0;
}

// Gives the run's records back (or, with --check, says what it would give
// back), marks the run undone, and ends with the restore's exit code.
[[noreturn]] void restoreRun(const Options& options, const Journal& journal,
                             const std::vector<RunSummary>& runs, size_t index) {
  const RunSummary& run = runs[index];
  const std::string& database = run.header.databasePath;
  // Only a file named as the database is ever written, and, for a run that
  // says which file it changed, only that file.
  if (!namedAsTheDatabase(database)) {
    refuse(kRefused, "the run's database " + shownPath(database) +
                         " is not named FILESBBS.DAT; nothing was written.");
  }
  RunEntries entries = readRunEntries(journal, run);
  checkOrder(journal, runs, index, entries);
  checkTask(run);
  // The restore and --check open the database alike: for reading and
  // writing, denying other writers.
  flushResults();  // before the open's markers
  int16_t handle = openWithRetry(database.c_str(), kOpenReadWriteDenyWrite, 4);
  if (handle == -1) {
    complain("\n");
    refuse(kRefused,
           "the database cannot be opened for writing (missing, read-only or held by another "
           "program); nothing was restored.");
  }
  struct stat st;
  if (run.header.version >= 3 &&
      (fstat(handle, &st) != 0 || static_cast<uint64_t>(st.st_dev) != run.header.device ||
       static_cast<uint64_t>(st.st_ino) != run.header.inode)) {
    refuse(kRefused, "the database " + shownPath(database) +
                         " is not the file the run changed (it was restored from a copy or "
                         "moved since); nothing was written.");
  }
  uint32_t length = 0;
  if (!fileLength(handle, &length)) refuse(kReadError, "a read of the database failed.");
  if (length < run.header.databaseLength) {
    refuse(kRefused, "the database is " + std::to_string(length) + " bytes, shorter than the " +
                         std::to_string(run.header.databaseLength) +
                         " it had at the run: records may have been removed; nothing was "
                         "restored.");
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      entries.writesEnd > limit.rlim_cur) {
    refuse(kRefused, "the database cannot be written up to offset " +
                         std::to_string(entries.writesEnd) + ": " + strerror(EFBIG) +
                         " (the file-size limit is " + std::to_string(limit.rlim_cur) +
                         " bytes); nothing was restored.");
  }
  reserveUndoMark(journal);

  Restore restore;
  restore.handle = handle;
  restore.check = options.check;
  restore.entries = &entries;
  std::vector<JournalEntry> piece;
  for (size_t p = entries.pieces.size(); p > 0; --p) {
    piece.clear();
    forEachEntry(journal, run, entries.pieces[p - 1], kPieceEntries,
                 [&](const JournalEntry& entry) { piece.push_back(entry); });
    for (auto entry = piece.rbegin(); entry != piece.rend(); ++entry) {
      if (entry->kind == kJournalRecordKind) {
        restoreRecord(&restore, *entry);
      } else {
        noteErase(run, *entry, &restore.outcome);
      }
    }
  }
  // A close that fails after records were written leaves them not known to
  // be on the disk: a write failure, and the run is not marked undone.
  if (closeFile(handle) != 0 && !options.check && restore.outcome.restored > 0) {
    refuse(kWriteError,
           "closing the database after the restore failed: the records given back "
           "may not have reached the disk; the run is not marked undone.");
  }
  if (!options.check) appendUndoMark(journal, run);

  const Outcome& outcome = restore.outcome;
  std::string summary = plural(outcome.restored, "record", "records") +
                        (options.check ? " would be restored, " : " restored, ") +
                        plural(outcome.unchanged, "unchanged", "unchanged") + ", " +
                        plural(outcome.conflicts, "conflict", "conflicts") + ", " +
                        plural(outcome.lost, "erased file", "erased files") + " lost" +
                        (options.check ? "; nothing was written.\n" : ".\n");
  say(summary);
  if (!options.check && outcome.restored > 0) say("Run TIRVA to update the files index.\n");
  end(outcome.conflicts > 0 || outcome.lost > 0 ? kLeftOver : kRestored);
}

}  // namespace

int main(int argc, char** argv) {
  ignoreWriteSignals();
  sendConsoleToStandardError();
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    complain(kUsage);
    end(kRefused);
  }
  if (options.help) {
    say(kUsage);
    end(kRestored);
  }
  if (options.version) {
    say(versionLine());
    end(kRestored);
  }
  // A report-only setting makes a restore a check.
  bool reportOnly = false;
  if (!readReportOnly(getEnvironmentValue("KADE_REPORT_ONLY"), &reportOnly)) {
    refuse(kRefused, std::string(kReportOnlyValues) + ".");
  }
  if (reportOnly && !options.list) options.check = true;
  Journal journal;
  openJournal(options, &journal);
  std::vector<RunSummary> runs = readRuns(&journal);
  if (options.list || options.check) noteTail(journal, false);
  if (runs.empty()) refuse(kRefused, "the journal " + journal.path + " holds no run.");
  if (options.list) {
    listRuns(runs);
    end(kRestored);
  }
  size_t index = chosenRun(options, journal, runs);
  const RunSummary& run = runs[index];
  say("Run " + std::to_string(index + 1) + " of " + std::to_string(runs.size()) + ", " +
      shownTime(run.header.openedAt) + ": " + shownCommandLine(run.header.commandLine) +
      "\nDatabase " + shownPath(run.header.databasePath) + "\n");
  if (run.cutShort) say("Cut short: the run was stopped; its whole entries are given back.\n");
  restoreRun(options, journal, runs, index);
}
