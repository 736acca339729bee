// kade-undo: gives back the records that a run of kade changed, from the undo
// journal that the run kept (KADE_UNDO=FILE). The journal is read through
// platform/host/undo_journal, the records through filesdb/file_record, and
// the database is reached through the same file access, sharing and task
// check as kade's own run.
//
//   kade-undo [--check] [--run N] FILE
//   kade-undo --list FILE
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filesdb/file_record.h"
#include "platform/file_access.h"
#include "platform/host/undo_journal.h"
#include "platform/services.h"
#include "run/startup_config.h"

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
    "Usage: kade-undo [--check] [--run N] FILE\n"
    "       kade-undo --list FILE\n"
    "Gives back the records of FILESBBS.DAT that the last run kept in the undo\n"
    "journal FILE changed (KADE_UNDO=FILE), newest first.\n"
    "  --check  report what would be restored; write nothing\n"
    "  --run N  the Nth run in FILE instead of the last (see --list)\n"
    "  --list   show the runs in FILE\n";

struct Options {
  bool check = false;
  bool list = false;
  long run = 0;  // 0: the last
  std::string journal;
};

void say(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    size_t n = text.size() - done;
    if (n > 0xFFFF) n = 0xFFFF;
    consoleWrite(text.data() + done, static_cast<uint16_t>(n));
    done += n;
  }
}

[[noreturn]] void end(ExitCode code) {
  exitProcess(code);
}

[[noreturn]] void refuse(ExitCode code, const std::string& why) {
  say("kade-undo: " + why + "\n");
  end(code);
}

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--check") {
      options->check = true;
    } else if (word == "--list") {
      options->list = true;
    } else if (word == "--run") {
      if (i + 1 >= argc) return false;
      char* stop = nullptr;
      errno = 0;
      options->run = strtol(argv[++i], &stop, 10);
      if (errno != 0 || *stop != '\0' || options->run < 1) return false;
    } else if (options->journal.empty() && !(!word.empty() && word[0] == '-')) {
      options->journal = word;
    } else {
      return false;  // an unknown option or a second file
    }
  }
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
  decodeFileRecord(&record, image);
  char name[kFileNameFieldSize];
  storedFileName(&record, name);
  return name;
}

std::vector<uint8_t> readJournal(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    refuse(kRefused, "the journal " + path + " cannot be found: " + strerror(errno));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(kRefused, "the journal " + path + " cannot be opened: " + strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) refuse(kReadError, "the journal " + path + " cannot be read");
  return bytes;
}

void listRuns(const std::vector<JournalRun>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const JournalRun& run = runs[i];
    size_t records = 0;
    for (const JournalEntry& entry : run.entries) {
      if (entry.kind == kJournalRecordKind) ++records;
    }
    say("Run " + std::to_string(i + 1) + ": " + shownTime(run.header.openedAt) + ", " +
        plural(records, "record", "records") + ", " +
        plural(run.entries.size() - records, "erased file", "erased files") + "\n  " +
        shownCommandLine(run.header.commandLine) + "\n  " + run.header.databasePath + " (" +
        std::to_string(run.header.databaseLength) + " bytes)\n");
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
    say("\nError Reading File.\n");
    end(kReadError);
  }
  std::string at = "offset " + std::to_string(entry.recordOffset) + ": ";
  std::string before = storedName(entry.before);
  std::string after = storedName(entry.after);
  std::string names = before == after ? before : after + " back to " + before;
  if (memcmp(now, entry.after, kJournalImageSize) == 0) {
    if (!check &&
        writeAt(handle, entry.before, kJournalImageSize, entry.recordOffset) != kJournalImageSize) {
      say("\nError Writing to File.\n");
      end(kWriteError);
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

void noteErasedFile(const JournalEntry& entry, Outcome* outcome) {
  struct stat st;
  if (stat(entry.erasedPath.c_str(), &st) == 0) return;  // not erased after all, or back
  ++outcome->lost;
  say("Erased        " + entry.erasedPath + ": cannot be brought back\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    say(kUsage);
    end(kRefused);
  }
  std::vector<uint8_t> bytes = readJournal(options.journal);
  std::vector<JournalRun> runs;
  JournalDamage damage;
  if (!decodeJournal(bytes.data(), bytes.size(), &runs, &damage)) {
    refuse(kDamaged, "the journal " + options.journal + " is damaged at offset " +
                         std::to_string(damage.offset) + ": " + damage.reason +
                         "; nothing was written.");
  }
  if (runs.empty()) refuse(kRefused, "the journal " + options.journal + " holds no run.");
  if (options.list) {
    listRuns(runs);
    end(kRestored);
  }
  size_t index = runs.size() - 1;
  if (options.run != 0) {
    if (static_cast<unsigned long>(options.run) > runs.size()) {
      refuse(kRefused, "the journal " + options.journal + " holds " +
                           plural(runs.size(), "run", "runs") + ", no run " +
                           std::to_string(options.run) + ".");
    }
    index = static_cast<size_t>(options.run - 1);
  }
  const JournalRun& run = runs[index];
  say("Run " + std::to_string(index + 1) + " of " + std::to_string(runs.size()) + ", " +
      shownTime(run.header.openedAt) + ": " + shownCommandLine(run.header.commandLine) +
      "\nDatabase " + run.header.databasePath + "\n");

  locateDatabase();
  if (taskMarkerExists()) {
    say("\nTask Currently Active!  Aborting.\n");
    end(kTaskActive);
  }
  const char* database = run.header.databasePath.c_str();
  int16_t handle = options.check ? openWithRetry(database, kOpenReadDenyNone, 3)
                                 : openWithRetry(database, kOpenReadWriteDenyWrite, 4);
  if (handle == -1) {
    say("\n");
    refuse(kRefused,
           "the database cannot be opened (missing, read-only or held by another program); "
           "nothing was restored.");
  }
  uint32_t length = 0;
  if (!fileLength(handle, &length)) {
    say("\nError Reading File.\n");
    end(kReadError);
  }
  if (length < run.header.databaseLength) {
    refuse(kRefused, "the database is " + std::to_string(length) + " bytes, shorter than the " +
                         std::to_string(run.header.databaseLength) +
                         " it had at the run: records may have been removed; nothing was "
                         "restored.");
  }

  Outcome outcome;
  for (auto entry = run.entries.rbegin(); entry != run.entries.rend(); ++entry) {
    if (entry->kind == kJournalRecordKind) {
      restoreRecord(handle, *entry, options.check, &outcome);
    } else {
      noteErasedFile(*entry, &outcome);
    }
  }
  closeFile(handle);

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
