#include "filesdb/name_matcher.h"

#include "filesdb/file_record.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

// One name part: at most the whole name, and the characters that a run of
// literals may add (a pattern part holds at most 8).
const uint16_t kPartSize = kLongestFileName + 1;

// The part test: pattern against name, byte for byte.
bool partMatches(const char* pattern, const char* name) {
  uint16_t p = 0;
  uint16_t n = 0;
  bool match = true;
  while (pattern[p] != '\0' && match) {
    if (pattern[p] == '*') {
      ++p;
    } else if (pattern[p] == '?' || pattern[p] == name[n]) {
      ++p;
      if (name[n] != '\0') ++n;
      char next = pattern[p];
      match = next == name[n] || next == '*' || next == '?';
    } else {
      match = false;
    }
  }
  return match;
}

// The part rewrite: pattern applied to part (kPartSize bytes), in place.
void rewritePart(const char* pattern, char* part) {
  uint16_t p = 0;
  uint16_t w = 0;
  uint16_t length = textLength(part);
  while (pattern[p] != '\0' && w < length) {
    char c = pattern[p];
    if (c == '*') {
      ++p;
      continue;
    }
    if (c == '?') {
      ++p;
      ++w;
      continue;
    }
    // A run of literals replaces the part's characters and goes on past its
    // end; it stops at the pattern's end (cutting the part there), at a "*"
    // (keeping the rest) or at a "?" (which the next pass handles).
    for (;;) {
      if (w + 1 >= kPartSize) {
        part[w] = '\0';
        return;
      }
      part[w++] = c;
      if (w > length) {
        length = w;
        part[length] = '\0';
      }
      c = pattern[++p];
      if (c == '\0') {
        part[w] = '\0';
        return;
      }
      if (c == '*') return;
      if (c == '?') break;
    }
  }
}

}  // namespace

uint16_t matchAndRename(char* workingName) {
  uint8_t first = static_cast<uint8_t>(workingName[0]);
  if (first <= ' ' || first >= 0x80 || first == '.') return 0;

  char base[kPartSize];
  char ext[kPartSize];
  uint16_t i = 0;
  for (; workingName[i] != '\0' && workingName[i] != '.' && i < kLongestFileName; ++i) {
    base[i] = workingName[i];
  }
  base[i] = '\0';
  ext[0] = '\0';
  if (workingName[i] == '.') copyBounded(ext, workingName + i + 1, kLongestFileName);

  if (!partMatches(namePatterns.oldBase, base)) return 0;
  if (!partMatches(namePatterns.oldExt, ext)) return 0;
  if (!(runOptions.modeFlags & RENAME)) return 1;

  rewritePart(namePatterns.newBase, base);
  rewritePart(namePatterns.newExt, ext);
  uint16_t baseLength = textLength(base);
  uint16_t extLength = textLength(ext);
  uint16_t rebuiltLength = extLength == 0 ? baseLength : baseLength + 1 + extLength;
  if (rebuiltLength > kLongestFileName) return 0;

  char rebuilt[kLongestFileName + 1];
  copyString(rebuilt, base);
  if (extLength != 0) {
    rebuilt[baseLength] = '.';
    copyString(rebuilt + baseLength + 1, ext);
  }
  if (equalText(rebuilt, workingName)) return 0;
  copyString(workingName, rebuilt);
  return 1;
}
