// Kept directory listings for kade.exe's file lookups: a lookup that reaches
// the system costs a path walk in the system each time (about a millisecond
// under Wine), and a scan makes one or two for every record.
#include "platform/win32/win32_listing.h"

#include <string.h>

#include "platform/directory_listings.h"
#include "platform/text.h"

namespace {

// Room for a directory's full path, its "\" and the "*" that lists it.
const DWORD kPathRoom = MAX_PATH + 2;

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

void* resizeBlock(void* block, uint32_t size) {
  HANDLE heap = GetProcessHeap();
  return block != nullptr ? HeapReAlloc(heap, 0, block, size) : HeapAlloc(heap, 0, size);
}

void releaseBlock(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

const ListingMemory kListingMemory = {resizeBlock, releaseBlock};
// Each entry's facts are its ListedEntry.
DirectoryListings listings(&kListingMemory, sizeof(ListedEntry));

// A listing kept by the lookups between calls: still the same while its
// stamp is.
struct Held {
  Listing* listing;
  uint32_t stamp;

  Listing* get() const {
    return listing != nullptr && listing->stamp() == stamp ? listing : nullptr;
  }
  void hold(Listing* l) {
    listing = l;
    stamp = l != nullptr ? l->stamp() : 0;
  }
};

// The directory of the last lookup as it spelled it, and its listing.
char lastSpelled[kPathRoom];
size_t lastSpelledLength = 0;
Held lastListing = {nullptr, 0};
// The entry of the last lookup that found one, and its path.
Held foundListing = {nullptr, 0};
uint32_t foundName = kNotListed;
char foundPath[2 * kPathRoom + 1];

// The directory that a listing reads: its full path, ending with "".
struct Directory {
  const char* fullPath;
  DWORD length;
};

// Reads the directory into the listing's builder.
ListingState readDirectory(void* context, ListingBuilder* builder) {
  const Directory& directory = *static_cast<const Directory*>(context);
  char pattern[kPathRoom + 1];
  memcpy(pattern, directory.fullPath, directory.length);
  pattern[directory.length] = '*';
  pattern[directory.length + 1] = '\0';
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
    if (error == ERROR_FILE_NOT_FOUND) return kListingPresent;  // not even "." (a root)
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) return kListingAbsent;
    return kListingUnreadable;
  }
  bool whole = true;
  do {
    ListedEntry facts = {found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow,
                         found.ftLastWriteTime};
    whole = builder->add(found.cFileName, found.cAlternateFileName, &facts);
  } while (whole && FindNextFileA(search, &found));
  if (whole && GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(search);
  return whole ? kListingPresent : kListingUnreadable;
}

// The listing of the directory that path's first length bytes spell, read
// now when it is not kept; null when the directory's path cannot be had.
Listing* listingFor(const char* path, size_t length) {
  Listing* last = lastListing.get();
  if (last != nullptr && lastSpelledLength == length && memcmp(lastSpelled, path, length) == 0) {
    return last;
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
  // Windows tells directories apart by their full path, ignoring case.
  char key[kPathRoom];
  for (DWORD i = 0; i <= fullLength; ++i) key[i] = upperAscii(full[i]);

  Listing* listing = listings.find(key, fullLength);
  if (listing == nullptr) {
    Directory directory = {full, fullLength};
    listing = listings.read(key, fullLength, readDirectory, &directory);
    if (listing == nullptr) return nullptr;
  }
  memcpy(lastSpelled, path, length);
  lastSpelledLength = length;
  lastListing.hold(listing);
  return listing;
}

}  // namespace

ListedAnswer lookUpListed(const char* path, ListedEntry* entry) {
  foundListing.hold(nullptr);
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
  if (listing == nullptr || listing->state() == kListingUnreadable) return kAskTheSystem;
  if (listing->state() == kListingAbsent) return kListedMissing;
  if (nameLength == 0) {
    memset(entry, 0, sizeof(*entry));
    entry->attributes = FILE_ATTRIBUTE_DIRECTORY;
    memcpy(foundPath, path, length + 1);
    foundListing.hold(listing);
    foundName = kNotListed;
    return kListedFound;
  }
  uint32_t id = listing->find(name, static_cast<uint32_t>(nameLength));
  if (id == kNotListed) return kListedMissing;
  memcpy(entry, listing->facts(id), sizeof(*entry));
  memcpy(foundPath, path, nameStart);
  memcpy(foundPath + nameStart, listing->text(id), listing->textLength(id) + 1u);
  foundListing.hold(listing);
  foundName = id;
  return kListedFound;
}

const char* lastListedPath() {
  return foundPath;
}

void forgetLastListed() {
  Listing* listing = foundListing.get();
  if (listing == nullptr || foundName == kNotListed) return;
  listing->erase(foundName);
}
