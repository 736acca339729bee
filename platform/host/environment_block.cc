/*
 * Steps from text to text until the empty one; requiring = right after the name keeps PATH from
 * matching PATHEXT.
 */
#include "platform/host/environment_block.h"

#include <cstring>

const char* environmentBlockValue(const char* block, const char* name) {
  if (block == nullptr) return nullptr;
  size_t nameLength = strlen(name);
  for (const char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    if (strncmp(entry, name, nameLength) == 0 && entry[nameLength] == '=') {
      return entry + nameLength + 1;
    }
  }
  return nullptr;
}
