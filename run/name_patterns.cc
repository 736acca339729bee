/*
 * Turns the name arguments into base and extension patterns, and stops runs whose patterns are too
 * broad or equal. readNames fills the parts in namePatterns; prepareNamePatterns then cuts them,
 * records wildcards in runOptions.modeFlags and joins them into the names that the description and
 * the comparison use. The description is assembled in the shared pathBuffer, so it overwrites what
 * was there.
 */
#include "run/name_patterns.h"

#include "filesdb/area_table.h"
#include "filesdb/file_record.h"
#include "platform/console_format.h"
#include "platform/services.h"
#include "platform/text.h"
#include "run/command_line.h"
#include "state/run_state.h"

namespace {

const uint16_t kBaseLimit = 8;
const uint16_t kExtLimit = 3;

// Splits at the first dot: "FILE.A.B" gives base "FILE" and extension text "A.B". The length test
// must come before the copy into whole, which has room for kLongestFileName characters and the
// terminator.
void readName(const char* arg, char* base, char* ext) {
  uint16_t length = textLength(arg);
  if (length == 0 || length > kLongestFileName) showUsage();
  // dot equal to length means no dot has been found; the whole name is then the base and the
  // extension is empty.
  uint16_t dot = length;
  for (uint16_t i = 0; i < length; ++i) {
    if (arg[i] == ':' || isDirectorySeparator(arg[i])) showUsage();
    if (arg[i] == '.' && dot == length) dot = i;
  }
  char whole[kLongestFileName + 1];
  copyString(whole, arg);
  whole[dot] = '\0';
  copyBounded(base, whole, kBaseLimit);
  copyBounded(ext, dot < length ? arg + dot + 1 : "", kExtLimit);
}

// Cuts part behind its last "*"; gives whether it holds a wildcard at all.
bool cutWildcardPart(char* part) {
  int16_t lastStar = -1;
  int16_t lastQuery = -1;
  for (int16_t i = 0; part[i] != '\0'; ++i) {
    if (part[i] == '*') lastStar = i;
    if (part[i] == '?') lastQuery = i;
  }
  // A star swallows what follows it, so "AB*C?" becomes "AB*". A part with only "?" keeps its full
  // text and still counts as a wildcard.
  if (lastStar >= 0) {
    part[lastStar + 1] = '\0';
    return true;
  }
  return lastQuery >= 0;
}

// Sets WILD_ANY along with the part's own bit; isDangerous returns early when WILD_ANY is missing.
void markWildcard(char* part, uint16_t bit) {
  if (cutWildcardPart(part)) runOptions.modeFlags |= static_cast<uint16_t>(WILD_ANY | bit);
}

bool isDangerous() {
  uint16_t mode = runOptions.modeFlags;
  if (!(mode & WILD_ANY)) return false;
  const NamePatterns& p = namePatterns;
  // Only the first character of each part is looked at, so "*A*.*" counts here just as "*.*" does.
  bool allStars =
      (p.oldBase[0] == '*' && p.oldExt[0] == '*') || (p.newBase[0] == '*' && p.newExt[0] == '*');
  bool renameOrDelete = !(runOptions.actionFlags & (CLEAN | PRIV_RESET)) && !(mode & UNDELETE);
  if (allStars && renameOrDelete) return true;
  if (mode & RENAME) {
    // A wildcard in an old part needs one in the matching new part: "A*.TXT" to "B.TXT" is
    // refused, as several old names could end up as one. A fixed old part with a wildcard new part
    // passes.
    if ((mode & WILD_OLD_BASE) && !(mode & WILD_NEW_BASE)) return true;
    if ((mode & WILD_OLD_EXT) && !(mode & WILD_NEW_EXT)) return true;
  }
  return false;
}

void buildName(char* name, const char* base, const char* ext) {
  // The signed cast makes bytes from 0x80 up negative on any platform, so an extension starting
  // with one gets no dot, like an empty extension.
  const char* dot = static_cast<signed char>(ext[0]) > ' ' ? "." : "";
  formatText(name, kLongestFileName + 1, "%s%s%s", base, dot, ext);
}

// The area part of the run description, in pathBuffer, cut at its 79
// characters.
void describeAreas() {
  pathBuffer[0] = '\0';
  if (runOptions.modeFlags & ALL_AREAS) {
    appendBounded(pathBuffer, "All Areas.", kPathBufferSize);
    return;
  }
  appendBounded(pathBuffer, areaCount > 1 ? "Areas" : "Area", kPathBufferSize);
  if (areaCount == 1 && areaTable[0].areaNumber == kNoArea) {
    appendBounded(pathBuffer, " [No Area Found]", kPathBufferSize);
  }
  for (uint16_t i = 0; i < areaCount; ++i) {
    if (areaTable[i].areaNumber == kNoArea) continue;
    if (i > 0) appendBounded(pathBuffer, ",", kPathBufferSize);
    // Holds 7 characters and the terminator; " 65535" takes 6.
    char number[8];
    formatText(number, sizeof(number), " %u", areaTable[i].areaNumber);
    appendBounded(pathBuffer, number, kPathBufferSize);
    if (i == areaCount - 1) appendBounded(pathBuffer, ".", kPathBufferSize);
  }
}

}  // namespace

void readNames(char** argv) {
  readName(argv[1], namePatterns.oldBase, namePatterns.oldExt);
  if (runOptions.modeFlags & RENAME) readName(argv[2], namePatterns.newBase, namePatterns.newExt);
}

// The bits must be set before isDangerous reads them, and the names are built from the parts after
// the cut.
void prepareNamePatterns() {
  markWildcard(namePatterns.oldBase, WILD_OLD_BASE);
  markWildcard(namePatterns.oldExt, WILD_OLD_EXT);
  if (runOptions.modeFlags & RENAME) {
    markWildcard(namePatterns.newBase, WILD_NEW_BASE);
    markWildcard(namePatterns.newExt, WILD_NEW_EXT);
  }
  if (isDangerous()) {
    writeConsole("\nPossible Dangerous Wildcard Combination!\n");
    finish(kExitRefused);
  }
  buildName(namePatterns.oldName, namePatterns.oldBase, namePatterns.oldExt);
  buildName(namePatterns.newName, namePatterns.newBase, namePatterns.newExt);
}

void printRunDescription() {
  describeAreas();
  uint16_t mode = runOptions.modeFlags;
  uint16_t action = runOptions.actionFlags;
  const char* oldName = namePatterns.oldName;
  if (mode & RENAME) {
    writeConsole("\nChanging %s to %s in %s\n", oldName, namePatterns.newName, pathBuffer);
  } else if (action & CLEAN) {
    writeConsole("\nCleaning %s in %s\n", oldName, pathBuffer);
  } else if (mode & DELETE) {
    writeConsole("\nDeleting %s in %s\n", oldName, pathBuffer);
  } else if (mode & UNDELETE) {
    writeConsole("\nUnDeleting %s in %s\n", oldName, pathBuffer);
  } else if (action & PRIV_RESET) {
    writeConsole("\nResetting Download Priv for %s in %s\n", oldName, pathBuffer);
  }
}

void reportMissingAreas() {
  // Keeps the starting count, since lowering areaCount inside the loop would otherwise shorten
  // both searches. With 3, 7 and 9 listed and 7 absent, one line is printed and areaCount ends at
  // 2.
  uint16_t listed = areaCount;
  for (uint16_t k = 0; k < listed; ++k) {
    bool found = false;
    for (uint16_t slot = 0; slot < listed && !found; ++slot) {
      found = areaTable[slot].areaNumber == areaList[k];
    }
    if (!found) {
      writeConsole("Area %u not found.\n", areaList[k]);
      --areaCount;
    }
  }
}

// Compares the names after the cut at the last star, so "A*B.TXT" to "A*C.TXT" is refused: both
// have become "A*.TXT".
void checkSameNames() {
  if (equalIgnoringCase(namePatterns.oldName, namePatterns.newName)) {
    writeConsole("\nHuh?  The oldName and newName filenames match.\n");
    finish(kExitRefused);
  }
}
