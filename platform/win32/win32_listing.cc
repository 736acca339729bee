// Kept directory listings for kade.exe's file lookups: a lookup that reaches
// the system costs a path walk in the system each time (about a millisecond
// under Wine), and a scan makes one or two for every record.
#include "platform/win32/win32_listing.h"

#include <string.h>

#include "platform/text.h"

namespace {

const uint32_t kNone = 0xFFFFFFFFu;
// Room for a directory's full path, its "\" and the "*" that lists it.
const DWORD kPathRoom = MAX_PATH + 2;
// The attributes of an entry that the program has erased.
const DWORD kErased = INVALID_FILE_ATTRIBUTES;

// ---- Which lookups a listing answers.

// A DOS device name, which Windows finds in every directory, with or without
// an extension: the name up to its first dot, without trailing blanks.
bool isDeviceName(const char* name, size_t length) {
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kDevices) {
    if (strlen(device) == base && equalFoldedBytes(name, device, base)) return true;
  }
  if (base != 4 || name[3] < '0' || name[3] > '9') return false;
  return equalFoldedBytes(name, "COM", 3) || equalFoldedBytes(name, "LPT", 3);
}

bool isReservedCharacter(char c) {
  return strchr("\"*:<>?|", c) != nullptr;
}

// A name that a listing tells as Windows would: printable ASCII without
// wildcards or a ":", not ending with a dot or a blank (which Windows drops),
// and no device.
bool listableName(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c > 0x7E || isReservedCharacter(name[i])) return false;
  }
  char last = name[length - 1];
  return last != '.' && last != ' ' && !isDeviceName(name, length);
}

// A directory part that can be listed: no device or "\\?\" prefix, no
// wildcards, control characters or ":" but after a drive letter, and short
// enough to list.
bool listableDirectory(const char* path, size_t length) {
  if (length >= kPathRoom - 1) return false;
  if (length >= 3 && isDirectorySeparator(path[0]) && isDirectorySeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.')) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    char c = path[i];
    if (static_cast<uint8_t>(c) < 0x20) return false;
    if (c == ':' ? i != 1 : isReservedCharacter(c)) return false;
  }
  return true;
}

// ---- The listings.

struct Entry {
  uint32_t name;  // where the name begins in the listing's names
  uint32_t alt;   // and the short name, or kNone
  uint16_t nameLength;
  uint16_t altLength;
  ListedEntry facts;
};

enum ListingState : uint8_t {
  kUnused = 0,
  kPresent,     // read: its names are listed
  kAbsent,      // no such directory: it holds nothing
  kUnreadable,  // could not be read: the system answers
};

struct Listing {
  uint64_t readAt;
  Entry* entries;
  char* names;      // every name and short name, each followed by a NUL
  uint32_t* slots;  // a name: entry * 2, a short name: entry * 2 + 1; or kNone
  DWORD keyLength;
  uint32_t count;
  uint32_t entryRoom;
  uint32_t namesUsed;
  uint32_t namesRoom;
  uint32_t slotCount;
  ListingState state;
  char key[kPathRoom];  // the full path, upper-cased, ending with "\"

  const char* text(uint32_t id) const {
    const Entry& e = entries[id >> 1];
    return names + ((id & 1) != 0 ? e.alt : e.name);
  }
  uint16_t textLength(uint32_t id) const {
    const Entry& e = entries[id >> 1];
    return (id & 1) != 0 ? e.altLength : e.nameLength;
  }
};

Listing listings[kMaxListings];
uint64_t readCount = 0;
size_t listedNames = 0;

// The directory of the last lookup as it spelled it, and its listing.
char lastSpelled[kPathRoom];
size_t lastSpelledLength = 0;
uint32_t lastListing = kNone;
// The entry of the last lookup that found one, and its path.
uint32_t foundListing = kNone;
uint32_t foundEntry = kNone;
char foundPath[2 * kPathRoom + 1];

HANDLE heap() {
  return GetProcessHeap();
}

// Makes room for needed units of unit bytes in *block.
bool makeRoom(void** block, uint32_t* room, uint32_t needed, size_t unit) {
  if (needed <= *room) return true;
  uint64_t grown = *room != 0 ? *room : 256;
  while (grown < needed) grown *= 2;
  if (grown * unit > 0x7FFFFFFFu) return false;
  SIZE_T size = static_cast<SIZE_T>(grown * unit);
  void* moved =
      *block != nullptr ? HeapReAlloc(heap(), 0, *block, size) : HeapAlloc(heap(), 0, size);
  if (moved == nullptr) return false;
  *block = moved;
  *room = static_cast<uint32_t>(grown);
  return true;
}

void freeBlock(void* block) {
  if (block != nullptr) HeapFree(heap(), 0, block);
}

void emptyListing(Listing* listing) {
  listedNames -= listing->count;
  freeBlock(listing->entries);
  freeBlock(listing->names);
  freeBlock(listing->slots);
  listing->entries = nullptr;
  listing->names = nullptr;
  listing->slots = nullptr;
  listing->count = listing->entryRoom = 0;
  listing->namesUsed = listing->namesRoom = 0;
  listing->slotCount = 0;
}

void dropListing(uint32_t index) {
  emptyListing(&listings[index]);
  listings[index].state = kUnused;
  if (lastListing == index) lastListing = kNone;
  if (foundListing == index) foundListing = kNone;
}

// The listing read longest ago but for keep; kNone when there is none.
uint32_t oldestListing(uint32_t keep) {
  uint32_t oldest = kNone;
  for (uint32_t i = 0; i < kMaxListings; ++i) {
    if (i == keep || listings[i].state == kUnused) continue;
    if (oldest == kNone || listings[i].readAt < listings[oldest].readAt) oldest = i;
  }
  return oldest;
}

bool addText(Listing* listing, const char* text, uint32_t* at, uint16_t* length) {
  size_t size = strlen(text);
  if (size > 0xFFFF) return false;
  uint64_t needed = static_cast<uint64_t>(listing->namesUsed) + size + 1;
  if (needed > 0x7FFFFFFFu) return false;
  if (!makeRoom(reinterpret_cast<void**>(&listing->names), &listing->namesRoom,
                static_cast<uint32_t>(needed), 1)) {
    return false;
  }
  *at = listing->namesUsed;
  *length = static_cast<uint16_t>(size);
  memcpy(listing->names + listing->namesUsed, text, size + 1);
  listing->namesUsed = static_cast<uint32_t>(needed);
  return true;
}

bool addEntry(Listing* listing, const WIN32_FIND_DATAA& found) {
  if (!makeRoom(reinterpret_cast<void**>(&listing->entries), &listing->entryRoom,
                listing->count + 1, sizeof(Entry))) {
    return false;
  }
  Entry& e = listing->entries[listing->count];
  e.alt = kNone;
  e.altLength = 0;
  if (!addText(listing, found.cFileName, &e.name, &e.nameLength)) return false;
  if (found.cAlternateFileName[0] != '\0' &&
      !addText(listing, found.cAlternateFileName, &e.alt, &e.altLength)) {
    return false;
  }
  e.facts.attributes = found.dwFileAttributes;
  e.facts.sizeHigh = found.nFileSizeHigh;
  e.facts.sizeLow = found.nFileSizeLow;
  e.facts.lastWrite = found.ftLastWriteTime;
  ++listing->count;
  return true;
}

void addSlot(Listing* listing, uint32_t id) {
  uint32_t mask = listing->slotCount - 1;
  for (uint32_t j = foldedHash(listing->text(id), listing->textLength(id)) & mask;;
       j = (j + 1) & mask) {
    if (listing->slots[j] == kNone) {
      listing->slots[j] = id;
      return;
    }
  }
}

bool buildSlots(Listing* listing) {
  uint64_t keys = 0;
  for (uint32_t i = 0; i < listing->count; ++i) keys += listing->entries[i].alt != kNone ? 2 : 1;
  uint64_t count = 16;
  while (count < 2 * keys) count *= 2;
  if (count * sizeof(uint32_t) > 0x7FFFFFFFu) return false;
  listing->slots =
      static_cast<uint32_t*>(HeapAlloc(heap(), 0, static_cast<SIZE_T>(count * sizeof(uint32_t))));
  if (listing->slots == nullptr) return false;
  listing->slotCount = static_cast<uint32_t>(count);
  for (uint32_t j = 0; j < listing->slotCount; ++j) listing->slots[j] = kNone;
  for (uint32_t i = 0; i < listing->count; ++i) {
    addSlot(listing, i * 2);
    if (listing->entries[i].alt != kNone) addSlot(listing, i * 2 + 1);
  }
  return true;
}

bool isDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the directory fullPath (ending with "\") into listing.
void readListing(Listing* listing, const char* fullPath, DWORD length) {
  char pattern[kPathRoom + 1];
  memcpy(pattern, fullPath, length);
  pattern[length] = '*';
  pattern[length + 1] = '\0';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileExA(pattern, FindExInfoStandard, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system older than the large fetch (before Windows 7).
    search =
        FindFirstFileExA(pattern, FindExInfoStandard, &found, FindExSearchNameMatch, nullptr, 0);
  }
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      listing->state = kPresent;  // nothing in it, not even "." (a root)
    } else if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
      listing->state = kAbsent;
    } else {
      listing->state = kUnreadable;
    }
    return;
  }
  bool whole = true;
  do {
    if (!isDotName(found.cFileName) && !addEntry(listing, found)) whole = false;
  } while (whole && FindNextFileA(search, &found));
  if (whole && GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(search);
  listing->state = kPresent;
  listedNames += listing->count;
  if (!whole || !buildSlots(listing)) {
    emptyListing(listing);
    listing->state = kUnreadable;
  }
}

// The listing of the directory that path's first length bytes spell, read
// now when it is not kept; null when the directory's path cannot be had.
Listing* listingFor(const char* path, size_t length) {
  if (lastListing != kNone && lastSpelledLength == length &&
      memcmp(lastSpelled, path, length) == 0) {
    return &listings[lastListing];
  }
  char spelled[kPathRoom];
  if (length == 0) {
    memcpy(spelled, ".\\", 3);
  } else {
    memcpy(spelled, path, length);
    spelled[length] = '\0';
  }
  char full[kPathRoom];
  DWORD fullLength = GetFullPathNameA(spelled, kPathRoom, full, nullptr);
  if (fullLength == 0 || fullLength >= kPathRoom - 2) return nullptr;
  if (full[fullLength - 1] != '\\') full[fullLength++] = '\\';
  full[fullLength] = '\0';
  char key[kPathRoom];
  for (DWORD i = 0; i <= fullLength; ++i) key[i] = upperAscii(full[i]);

  uint32_t index = kNone;
  for (uint32_t i = 0; i < kMaxListings && index == kNone; ++i) {
    const Listing& l = listings[i];
    if (l.state != kUnused && l.keyLength == fullLength && memcmp(l.key, key, fullLength) == 0) {
      index = i;
    }
  }
  if (index == kNone) {
    for (uint32_t i = 0; i < kMaxListings && index == kNone; ++i) {
      if (listings[i].state == kUnused) index = i;
    }
    if (index == kNone) {
      index = oldestListing(kNone);
      dropListing(index);
    }
    Listing* listing = &listings[index];
    memcpy(listing->key, key, fullLength + 1);
    listing->keyLength = fullLength;
    listing->readAt = ++readCount;
    readListing(listing, full, fullLength);
    while (listedNames > kMaxListedNames) {
      uint32_t oldest = oldestListing(index);
      if (oldest == kNone) break;
      dropListing(oldest);
    }
  }
  memcpy(lastSpelled, path, length);
  lastSpelledLength = length;
  lastListing = index;
  return &listings[index];
}

// The name or short name in listing that stands for name: the exact spelling
// first, then the first in byte order that equals it ignoring case; kNone
// when none does.
uint32_t findListed(const Listing& listing, const char* name, size_t length) {
  if (listing.slotCount == 0) return kNone;
  uint32_t mask = listing.slotCount - 1;
  uint32_t best = kNone;
  for (uint32_t j = foldedHash(name, length) & mask; listing.slots[j] != kNone;
       j = (j + 1) & mask) {
    uint32_t id = listing.slots[j];
    if (listing.entries[id >> 1].facts.attributes == kErased) continue;
    const char* text = listing.text(id);
    if (listing.textLength(id) != length || !equalFoldedBytes(text, name, length)) continue;
    if (memcmp(text, name, length) == 0) return id;
    if (best == kNone || memcmp(text, listing.text(best), length) < 0) best = id;
  }
  return best;
}

}  // namespace

ListedAnswer lookUpListed(const char* path, ListedEntry* entry) {
  foundListing = kNone;
  size_t length = strlen(path);
  if (length == 0) return kAskTheSystem;
  size_t nameStart = length;
  while (nameStart > 0 && !isDirectorySeparator(path[nameStart - 1])) --nameStart;
  const char* name = path + nameStart;
  size_t nameLength = length - nameStart;
  if (!listableDirectory(path, nameStart)) return kAskTheSystem;
  if (nameLength > 0 && (!listableName(name, nameLength) || isAlwaysFreshName(name, nameLength))) {
    return kAskTheSystem;
  }
  Listing* listing = listingFor(path, nameStart);
  if (listing == nullptr || listing->state == kUnreadable) return kAskTheSystem;
  if (listing->state == kAbsent) return kListedMissing;
  if (nameLength == 0) {
    memset(entry, 0, sizeof(*entry));
    entry->attributes = FILE_ATTRIBUTE_DIRECTORY;
    memcpy(foundPath, path, length + 1);
    foundListing = static_cast<uint32_t>(listing - listings);
    foundEntry = kNone;
    return kListedFound;
  }
  uint32_t id = findListed(*listing, name, nameLength);
  if (id == kNone) return kListedMissing;
  *entry = listing->entries[id >> 1].facts;
  memcpy(foundPath, path, nameStart);
  memcpy(foundPath + nameStart, listing->text(id), listing->textLength(id) + 1u);
  foundListing = static_cast<uint32_t>(listing - listings);
  foundEntry = id >> 1;
  return kListedFound;
}

const char* lastListedPath() {
  return foundPath;
}

void forgetLastListed() {
  if (foundListing == kNone || foundEntry == kNone) return;
  listings[foundListing].entries[foundEntry].facts.attributes = kErased;
}
