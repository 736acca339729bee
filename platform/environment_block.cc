/*
 * Works on blocks as chains of NUL-ended texts that an empty text closes. environmentBlockSizeWith
 * and writeEnvironmentBlockWith pick entries by the same name test, so the size taken first is
 * what the write then fills.
 */
#include "platform/environment_block.h"

namespace {

uint32_t length(const char* text) {
  uint32_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Copies text with its terminator to out; gives the bytes copied.
uint32_t copyEntry(char* out, const char* text) {
  uint32_t n = 0;
  do {
    out[n] = text[n];
  } while (text[n++] != '\0');
  return n;
}

}  // namespace

uint16_t entryNameLength(const char* entry) {
  uint16_t n = 0;
  while (entry[n] != '\0' && entry[n] != '=') ++n;
  return n;
}

bool entryHasName(const char* entry, const char* name, uint16_t nameLength) {
  // An entry shorter than the name differs at its NUL, so nothing beyond it is read.
  for (uint16_t i = 0; i < nameLength; ++i) {
    if (entry[i] != name[i]) return false;
  }
  return entry[nameLength] == '=';
}

const char* environmentBlockValue(const char* block, const char* name) {
  if (block == nullptr) return nullptr;
  uint16_t nameLength = static_cast<uint16_t>(length(name));
  for (const char* entry = block; *entry != '\0'; entry += length(entry) + 1) {
    if (entryHasName(entry, name, nameLength)) return entry + nameLength + 1;
  }
  return nullptr;
}

uint32_t environmentBlockSizeWith(const char* block, const char* entry) {
  uint16_t nameLength = entryNameLength(entry);
  // Two NULs: the entry's own and the block's last. Setting A=34 in a block of A=1 and B=2 gives 6
  // + 4 = 10 bytes.
  uint32_t size = length(entry) + 2u;
  if (block == nullptr) return size;
  for (const char* e = block; *e != '\0'; e += length(e) + 1) {
    if (!entryHasName(e, entry, nameLength)) size += length(e) + 1u;
  }
  return size;
}

void writeEnvironmentBlockWith(const char* block, const char* entry, char* out) {
  uint16_t nameLength = entryNameLength(entry);
  uint32_t used = 0;
  bool placed = false;
  if (block != nullptr) {
    for (const char* e = block; *e != '\0'; e += length(e) + 1) {
      const char* text = e;
      if (entryHasName(e, entry, nameLength)) {
        // A later entry of the same name was not counted in the size either.
        if (placed) continue;
        text = entry;
        placed = true;
      }
      used += copyEntry(out + used, text);
    }
  }
  if (!placed) used += copyEntry(out + used, entry);
  out[used] = '\0';
}
