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
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesdb/file_record.h"
#include "platform/file_access.h"
#include "platform/linux/linux_console.h"
#include "platform/services.h"
#include "run/command_line.h"
#include "run/startup_config.h"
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
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A result, on standard output.
void say(const std::string& text) {
  writeAll(STDOUT_FILENO, text);
}

// A message, on standard error.
void complain(const std::string& text) {
  consoleFlush();
  writeAll(STDERR_FILENO, text);
}

[[noreturn]] void end(ExitCode code) {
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
  std::vector<uint8_t> bytes;
};

// Opens the journal (for appending its undo mark unless only listing), takes
// its lock (shared for a list, exclusive otherwise) and reads it whole.
void openJournal(const Options& options, Journal* journal) {
  journal->path = options.journal;
  const std::string& path = journal->path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    refuse(kRefused, "the journal " + path + " cannot be found: " + strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) refuse(kRefused, "the journal " + path + " is not a regular file.");
  int flags = (options.list ? O_RDONLY : O_RDWR | O_APPEND) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  journal->fd = open(path.c_str(), flags);
  if (journal->fd < 0) {
    refuse(kRefused,
           "the journal " + path +
               (options.list ? " cannot be opened: " : " cannot be opened for its undo mark: ") +
               strerror(errno) + "; nothing was written.");
  }
  if (fstat(journal->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refuse(kRefused, "the journal " + path + " is not a regular file.");
  }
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
  journal->bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < journal->bytes.size()) {
    ssize_t n = pread(journal->fd, journal->bytes.data() + done, journal->bytes.size() - done,
                      static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) refuse(kReadError, "the journal " + path + " cannot be read");
    done += static_cast<size_t>(n);
  }
}

// Makes sure the journal has room for the undo mark before anything is
// restored.
void reserveUndoMark(const Journal& journal) {
  off_t end = static_cast<off_t>(journal.bytes.size() + kJournalUndoMarkSize);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) > limit.rlim_cur) {
    refuse(kRefused, "the journal " + journal.path + " cannot take its undo mark: " +
                         strerror(EFBIG) + "; nothing was written.");
  }
  if (fallocate(journal.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(journal.bytes.size()),
                static_cast<off_t>(kJournalUndoMarkSize)) == 0) {
    return;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS) return;  // the file system cannot tell
  refuse(kRefused, "the journal " + journal.path +
                       " cannot take its undo mark: " + strerror(errno) + "; nothing was written.");
}

void appendUndoMark(const Journal& journal, const JournalRun& run) {
  uint8_t mark[kJournalUndoMarkSize];
  encodeJournalUndoMark(mark, run.at, static_cast<int64_t>(time(nullptr)));
  ssize_t n;
  do {
    n = write(journal.fd, mark, sizeof mark);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof mark)) return;
  int error = n < 0 ? errno : ENOSPC;
  // A mark cut short is taken back off, so that the journal stays whole.
  if (n > 0 && ftruncate(journal.fd, static_cast<off_t>(journal.bytes.size())) != 0) error = errno;
  refuse(kWriteError, "the undo mark cannot be written to the journal " + journal.path + ": " +
                          strerror(error) +
                          "; the records were restored, and the run still shows as open.");
}

// ---- What a run changed.

bool changedSomething(const JournalRun& run) {
  return !run.entries.empty();
}

// True when the erase's path is gone: the file (or the link) cannot be
// brought back.
bool eraseLost(const JournalRun& run, const JournalEntry& entry) {
  struct stat st;
  // A version-1 entry holds the file's path with links resolved.
  if (run.header.version == 1) return stat(entry.erase.path.c_str(), &st) != 0;
  return lstat(entry.erase.path.c_str(), &st) != 0;
}

size_t recordCount(const JournalRun& run) {
  size_t records = 0;
  for (const JournalEntry& entry : run.entries) {
    if (entry.kind == kJournalRecordKind) ++records;
  }
  return records;
}

size_t lostCount(const JournalRun& run) {
  size_t lost = 0;
  for (const JournalEntry& entry : run.entries) {
    if (entry.kind == kJournalEraseKind && eraseLost(run, entry)) ++lost;
  }
  return lost;
}

void listRuns(const std::vector<JournalRun>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const JournalRun& run = runs[i];
    std::string state = !changedSomething(run) ? "no changes"
                        : run.marks.empty()    ? "open"
                                               : "undone " + shownTime(run.marks[0].undoneAt);
    say("Run " + std::to_string(i + 1) + ": " + shownTime(run.header.openedAt) + ", " +
        plural(recordCount(run), "record", "records") + ", " +
        plural(lostCount(run), "erased file", "erased files") + " lost, " + state + "\n  " +
        shownCommandLine(run.header.commandLine) + "\n  " + run.header.databasePath + " (" +
        std::to_string(run.header.databaseLength) + " bytes)\n");
  }
}

// The run to give back: the one --run names, or the last that changed
// something and is not undone.
size_t chosenRun(const Options& options, const Journal& journal,
                 const std::vector<JournalRun>& runs) {
  if (options.run == 0) {
    for (size_t i = runs.size(); i > 0; --i) {
      if (changedSomething(runs[i - 1]) && runs[i - 1].marks.empty()) return i - 1;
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
  if (!runs[index].marks.empty()) {
    refuse(kRefused, "run " + std::to_string(options.run) + " of the journal " + journal.path +
                         " was undone at " + shownTime(runs[index].marks[0].undoneAt) +
                         "; nothing was written.");
  }
  return index;
}

// Ends the run with exit code 3 while the Opus task is active: by the marker
// the run checked, and by OPUS when it is set.
void checkTask(const JournalRun& run) {
  const std::string& marker = run.header.markerPath;
  if (!marker.empty() && fileExists(marker.c_str())) {
    refuse(kTaskActive, "the Opus task is active (" + marker + " exists); nothing was written.");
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

struct Outcome {
  size_t restored = 0;
  size_t unchanged = 0;
  size_t conflicts = 0;
  size_t lost = 0;
};

// Restores one record entry (only its "after" bytes are overwritten).
void restoreRecord(int16_t handle, const JournalEntry& entry, bool check, Outcome* outcome) {
  uint8_t now[kJournalImageSize];
  if (readAt(handle, now, kJournalImageSize, entry.recordOffset) != kJournalImageSize) {
    refuse(kReadError, "a read of the database failed.");
  }
  std::string at = "offset " + std::to_string(entry.recordOffset) + ": ";
  std::string before = storedName(entry.before);
  std::string after = storedName(entry.after);
  std::string names = before == after ? before : after + " back to " + before;
  if (memcmp(now, entry.after, kJournalImageSize) == 0) {
    if (!check &&
        writeAt(handle, entry.before, kJournalImageSize, entry.recordOffset) != kJournalImageSize) {
      refuse(kWriteError, "a write to the database failed.");
    }
    ++outcome->restored;
    say((check ? "Would restore " : "Restored      ") + at + names + "\n");
  } else if (memcmp(now, entry.before, kJournalImageSize) == 0) {
    ++outcome->unchanged;
    say("Unchanged     " + at + before + " holds what it held before the run\n");
  } else {
    ++outcome->conflicts;
    say("Conflict      " + at + storedName(now) + " has changed since the run; kept as it is\n");
  }
}

void noteErase(const JournalRun& run, const JournalEntry& entry, Outcome* outcome) {
  if (!eraseLost(run, entry)) return;  // not erased after all, or back
  ++outcome->lost;
  const JournalErase& erase = entry.erase;
  std::string what = erase.link ? " (a symbolic link to " + erase.linkTarget + ")" : "";
  say("Erased        " + erase.path + what + ": cannot be brought back\n");
}

// Gives the run's records back (or, with --check, says what it would give
// back), marks the run undone, and ends with the restore's exit code.
[[noreturn]] void restoreRun(const Options& options, const Journal& journal,
                             const JournalRun& run) {
  checkTask(run);
  // The restore and --check open the database alike: for reading and
  // writing, denying other writers.
  const char* database = run.header.databasePath.c_str();
  int16_t handle = openWithRetry(database, kOpenReadWriteDenyWrite, 4);
  if (handle == -1) {
    complain("\n");
    refuse(kRefused,
           "the database cannot be opened for writing (missing, read-only or held by another "
           "program); nothing was restored.");
  }
  uint32_t length = 0;
  if (!fileLength(handle, &length)) refuse(kReadError, "a read of the database failed.");
  if (length < run.header.databaseLength) {
    refuse(kRefused, "the database is " + std::to_string(length) + " bytes, shorter than the " +
                         std::to_string(run.header.databaseLength) +
                         " it had at the run: records may have been removed; nothing was "
                         "restored.");
  }
  reserveUndoMark(journal);

  Outcome outcome;
  for (auto entry = run.entries.rbegin(); entry != run.entries.rend(); ++entry) {
    if (entry->kind == kJournalRecordKind) {
      restoreRecord(handle, *entry, options.check, &outcome);
    } else {
      noteErase(run, *entry, &outcome);
    }
  }
  closeFile(handle);
  if (!options.check) appendUndoMark(journal, run);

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
  Journal journal;
  openJournal(options, &journal);
  std::vector<JournalRun> runs;
  JournalDamage damage;
  if (!decodeJournal(journal.bytes.data(), journal.bytes.size(), &runs, &damage)) {
    refuse(kDamaged, "the journal " + journal.path + " is damaged at offset " +
                         std::to_string(damage.offset) + ": " + damage.reason +
                         "; nothing was written.");
  }
  if (runs.empty()) refuse(kRefused, "the journal " + journal.path + " holds no run.");
  if (options.list) {
    listRuns(runs);
    end(kRestored);
  }
  size_t index = chosenRun(options, journal, runs);
  const JournalRun& run = runs[index];
  say("Run " + std::to_string(index + 1) + " of " + std::to_string(runs.size()) + ", " +
      shownTime(run.header.openedAt) + ": " + shownCommandLine(run.header.commandLine) +
      "\nDatabase " + run.header.databasePath + "\n");

  restoreRun(options, journal, run);
}
