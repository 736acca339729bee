#include "platform/os2/os2_arguments.h"

#include <stddef.h>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The text of the words being made, or only its size when storage is null.
struct WordText {
  char* storage;
  uint32_t used;
  void put(char c) {
    if (storage != nullptr) storage[used] = c;
    ++used;
  }
};

}  // namespace

uint32_t splitOs2Arguments(const char* text, char** words, char* storage, uint32_t* storageSize) {
  uint32_t count = 0;
  WordText out = {storage, 0};
  const char* p = text;
  while (true) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    // A word: up to the first blank or tab outside a quoted part.
    if (words != nullptr) words[count] = storage + out.used;
    bool quoted = false;
    while (*p != '\0' && (quoted || !isBlank(*p))) {
      if (*p == '\\') {
        uint32_t backslashes = 0;
        while (p[backslashes] == '\\') ++backslashes;
        bool beforeQuote = p[backslashes] == '"';
        for (uint32_t i = 0; i < (beforeQuote ? backslashes / 2 : backslashes); ++i) out.put('\\');
        p += backslashes;
        if (beforeQuote && backslashes % 2 == 1) out.put(*p++);  // an escaped quote
        continue;
      }
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      out.put(*p++);
    }
    out.put('\0');
    ++count;
  }
  *storageSize = out.used;
  return count;
}
