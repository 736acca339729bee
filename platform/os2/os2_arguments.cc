/*
 * Makes one pass that measures and, given storage, also writes, so a counting call and a filling
 * call on the same text agree.
 */
#include "platform/os2/os2_arguments.h"

#include <stddef.h>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

uint32_t splitOs2Arguments(const char* text, char** words, char* storage, uint32_t* storageSize) {
  uint32_t count = 0;
  uint32_t used = 0;
  const char* p = text;
  while (true) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    // A word: up to the first blank or tab outside a quoted part.
    if (words != nullptr) words[count] = storage + used;
    bool quoted = false;
    while (*p != '\0' && (quoted || !isBlank(*p))) {
      char c = *p++;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      // A backslash before anything but a quote stays: \\" gives one backslash, then a literal
      // quote.
      if (c == '\\' && *p == '"') c = *p++;
      if (storage != nullptr) storage[used] = c;
      ++used;
    }
    if (storage != nullptr) storage[used] = '\0';
    ++used;
    ++count;
  }
  *storageSize = used;
  return count;
}
