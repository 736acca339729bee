/*
 * Turns the argument vector into the settings the run works from: the mode and action flags, the
 * transfer size, the reindex options and the list of area numbers. parseCommandLine upper-cases
 * the arguments, reads the options in order, checks them against each other, and only then settles
 * the operation, which decides where area numbers may begin. The results go into shared run state
 * rather than a return value. A refused argument leads to showUsage, which ends the process, so
 * the code after such a call counts on it not returning.
 */
#include "run/command_line.h"

#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "run/reindexer.h"
#include "state/run_state.h"

namespace {

const char kCopyright[] = "(c) 2026 The kade authors";
const uint16_t kBufferUnitKb = kTransferUnitSize / 1024;
const uint16_t kDefaultBufferKb = kDefaultTransferUnits * kBufferUnitKb;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Converts the run of digits at text, low 32 bits kept; *end is set behind it.
uint32_t digitsValue(const char* text, const char** end) {
  uint32_t value = 0;
  while (isDigit(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  if (end != nullptr) *end = text;
  return value;
}

// Decimal conversion with leading blanks and a sign; no digits give 0.
uint32_t signedDecimalValue(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = digitsValue(text, nullptr);
  // Negation wraps in 32 bits: "-1" gives 0xFFFFFFFF, which readBufferSize narrows to 65535 and
  // refuses.
  return negative ? 0u - value : value;
}

void readBufferSize(const char* text) {
  uint16_t n = static_cast<uint16_t>(signedDecimalValue(text));
  // Zero also covers a bare /B or text without digits.
  if (n == 0 || n > 32) showUsage();
  // The product is narrowed to 16 bits, so the top setting, 32, takes its own constant instead.
  transferSize = n == 32 ? kLargestTransferSize : static_cast<uint16_t>(n * kTransferUnitSize);
}

// Letters and a number may be mixed in one option, as in /RQD16; other characters are skipped.
// Each /R starts afresh, so the last one given wins.
void readReindexOptions(const char* text) {
  reindexOptions.reindexBuffer = 0;
  reindexOptions.flags = REINDEX_REQUESTED;
  while (*text != '\0') {
    if (*text == 'D') {
      reindexOptions.flags |= REINDEX_AFTER_DELETE;
    } else if (*text == 'Q') {
      reindexOptions.flags |= REINDEX_QUICK;
    } else if (isDigit(*text)) {
      int16_t n = static_cast<int16_t>(static_cast<uint16_t>(digitsValue(text, &text)));
      // The value is taken as signed 16-bit: 40000 turns into -25536 and is refused, as 0 is.
      if (n <= 0) showUsage();
      reindexOptions.reindexBuffer = n;
      reindexOptions.flags |= REINDEX_BUFFER;
      // digitsValue has already moved text behind the number; stepping again would lose the D of
      // "16D".
      continue;
    }
    ++text;
  }
}

// One option argument; letter is the character after "/" or "-".
void readOption(const char* option) {
  uint16_t& mode = runOptions.modeFlags;
  uint16_t& action = runOptions.actionFlags;
  char letter = option[0];
  char next = letter == '\0' ? '\0' : option[1];
  if (letter == 'A') {
    mode |= ALL_AREAS;
  } else if (letter == 'D' &&
             (next == 'U' || next == '!' || static_cast<signed char>(next) < ' ')) {
    // This branch takes /D only when U, ! or the end of the argument follows, which leaves /DPR to
    // its own test further down.
    if (action & CLEAN) showUsage();
    mode |= DELETE;
    if (next == 'U') {
      mode |= UNDELETE;
      // Undeleting replaces the DELETE bit set just above, while /D! keeps it and adds KILL.
      mode &= static_cast<uint16_t>(~DELETE);
    } else if (next == '!') {
      action |= KILL;
    }
  } else if (letter == 'C') {
    if (mode & (DELETE | UNDELETE)) showUsage();
    action |= CLEAN;
    if (next == 'Q') {
      action |= CLEAN_QUICK;
    } else if (next == 'A') {
      action |= CLEAN_ALL;
    }
  } else if (letter == 'Q') {
    mode |= QUIET;
  } else if (letter == 'D' && next == 'P' && option[2] == 'R') {
    action |= PRIV_RESET;
  } else if (letter == 'B') {
    readBufferSize(option + 1);
  } else if (letter == 'L') {
    // accepted; no effect
  } else if (letter == 'R') {
    readReindexOptions(option + 1);
  } else {
    showUsage();
  }
}

// Clashes between cleaning and [un]deleting already stop in readOption, whichever comes first; the
// pairs with PRIV_RESET are caught only here.
void checkCombination() {
  uint16_t mode = runOptions.modeFlags;
  uint16_t action = runOptions.actionFlags;
  bool privReset = (action & PRIV_RESET) != 0;
  bool clean = (action & CLEAN) != 0;
  bool del = (mode & DELETE) != 0;
  bool undel = (mode & UNDELETE) != 0;
  if ((privReset && (del || undel || clean)) || (del && (undel || clean)) || (undel && clean)) {
    writeConsole("\nInvalid combination of options.\n");
    showUsage();
  }
}

// Sets RENAME when no other operation was chosen; gives the first argument
// position searched for area numbers.
int16_t chooseOperation() {
  // These operations need only OldName in argv[1], so numbers count from argv[2]; a rename also
  // has NewName there and starts at argv[3].
  if ((runOptions.modeFlags & (DELETE | UNDELETE)) || (runOptions.actionFlags & CLEAN)) return 2;
  if (runOptions.actionFlags & PRIV_RESET) return 2;
  runOptions.modeFlags |= RENAME;
  return 3;
}

void readAreaNumbers(int16_t first, int16_t argc, char** argv) {
  for (int16_t i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (!isDigit(arg[0]) || areaCount >= kAreaListSize) continue;
    uint16_t number = static_cast<uint16_t>(digitsValue(arg, nullptr));
    areaList[areaCount++] = number;
    // A zero must be typed as one: "0" is accepted, but "65536" narrows to 0 and is refused.
    if (number == 0 && arg[0] != '0') showUsage();
  }
}

}  // namespace

void printBanner() {
  writeConsole("\n Kade v%s ", kProgramVersion);
  writeConsole("%s -- %s\n", platformTag(), kCopyright);
  writeConsole("           For use with the Opus CBCS v1.7+ Files Database\n");
}

void showUsage() {
  writeConsole("\nUse as:\n  %s OldName NewName <opt> [<opt>] [...]\n\n", programShortName());
  writeConsole(
      "  Where OldName is the name to find and NewName is the name to replace\n"
      "OldName with (*if* NewName exists in the same directory as OldName *or*\n"
      "OldName is missing).  If [un]deleting (or cleaning) a file then NewName\n"
      "is not needed.  Paths are NOT allowed in the filenames.  Wildcards are\n"
      "fully supported.\n\n"
      "  Valid values for <opt> are:\n"
      "  /A      - Process All areas     #      - Area number to process\n"
      "  /D[U|!] - [Un]Delete [!Kill]   /B#     - Buffer size (1-32, default: %u)\n"
      "  /Q      - Minimize displays    /R[QD#] - ReIndex options\n"
      "  /DPR    - Download Priv Reset  /C[A|Q] - Clean MISSING entries [All|Quick]\n",
      kDefaultTransferUnits);
  writeConsole(
      "\n  The buffer value will be multiplied by %uKb to determine the memory\n"
      "buffer size used when reading from disk (default: %uKb).\n"
      "  ReIndex options are 'Q' for Quick, 'D' to reindex after deleting files,\n"
      "and # is the buffer setting for %s.\n",
      kBufferUnitKb, kDefaultBufferKb, kReindexerProgramName);
  exitProcess(1);
}

void parseCommandLine(int16_t argc, char** argv) {
  // Must come first, since the option letters are compared in upper case only; the strings are
  // changed in place, names included.
  for (int16_t i = 1; i < argc; ++i) toUpperAscii(argv[i]);
  for (int16_t i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '/' || arg[0] == '-') {
      readOption(arg + 1);
    } else if (arg[0] == '?') {
      showUsage();
    }
    // "@" arguments, names, area numbers and other words: nothing here.
  }
  checkCombination();
  int16_t first = chooseOperation();
  readAreaNumbers(first, argc, argv);
}
