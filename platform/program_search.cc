/*
 * Walks the list in place, handing entries as pointer and length to the caller's tryDirectory,
 * which can build the candidate path with joinProgramPath.
 */
#include "platform/program_search.h"

#include "platform/services.h"
#include "platform/text.h"

bool hasDirectoryPart(const char* name) {
  for (; *name != '\0'; ++name) {
    if (*name == ':' || *name == '\\' || *name == '/') return true;
  }
  return false;
}

bool searchProgramPath(const ProgramSearch& search, const char* pathList) {
  if (search.tryDirectory(search.context, "", 0)) return true;
  if (pathList == nullptr) return false;
  const char* entry = pathList;
  for (;;) {
    const char* end = entry;
    while (*end != '\0' && *end != search.listSeparator) ++end;
    uint16_t length = static_cast<uint16_t>(end - entry);
    if ((length > 0 || search.emptyEntryIsCurrent) &&
        search.tryDirectory(search.context, entry, length)) {
      return true;
    }
    // Tested after the try, so the last entry, which no separator follows, is tried too.
    if (*end == '\0') return false;
    entry = end + 1;
  }
}

bool joinProgramPath(char* out, uint16_t capacity, const char* directory, uint16_t length,
                     const char* name, char join) {
  bool joined = length > 0 && !isDirectorySeparator(directory[length - 1]);
  // Summed in 32 bits so that long parts cannot wrap below capacity; C:\OS2 and KADE.EXE need 6 +
  // 1 + 8 + 1 = 16 bytes.
  uint32_t size = static_cast<uint32_t>(length) + (joined ? 1 : 0) + textLength(name) + 1;
  if (size > capacity) return false;
  copyBytes(out, directory, length);
  uint16_t at = length;
  if (joined) out[at++] = join;
  copyString(out + at, name);
  return true;
}
