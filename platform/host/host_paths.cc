// Path translation for every host-side service: DOS drive letters through
// KADE_DRIVE_X, either slash as a separator, and components matched without
// regard to ASCII case, because the program upper-cases the directories it
// reads from the environment and the parameter file. Directories in which a
// name was missed are read once and answered from their listing afterwards.
#include "platform/host/host_paths.h"

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool unmappedDriveReported = false;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return b[i] == '\0';
}

// Byte order of the upper-cased texts.
int compareFolded(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(upperAscii(a[i]));
    auto y = static_cast<unsigned char>(upperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The directory that drive letter stands for, or false when it has none.
bool driveDirectory(char letter, std::string* directory) {
  std::string variable = "KADE_DRIVE_";
  variable += upperAscii(letter);
  const char* value = getenv(variable.c_str());
  if (value == nullptr || *value == '\0') return false;
  *directory = value;
  return true;
}

// ---- Fresh resolution, reading directories anew on every call.

// The name in directory that stands for component: the exact spelling when
// it exists, else the first entry in byte order that equals it ignoring
// case. False when nothing matches.
bool matchComponent(const std::string& directory, const std::string& component,
                    std::string* found) {
  std::string exact = directory.empty() ? component : directory + component;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    *found = component;
    return true;
  }
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    if (!sameIgnoringCase(component, entry->d_name)) continue;
    if (!any || found->compare(entry->d_name) > 0) *found = entry->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// Splits text at either separator, dropping empty components.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (isSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Resolves a host-form path (either separator) component by component.
std::string resolveComponents(const std::string& path) {
  bool absolute = !path.empty() && isSeparator(path[0]);
  bool trailing = path.size() > 1 && isSeparator(path.back());
  std::string result = absolute ? "/" : "";
  bool matching = true;
  std::vector<std::string> parts = components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string name = part;
    if (matching && part != "." && part != "..") matching = matchComponent(result, part, &name);
    if (!matching) name = part;
    result += name;
    if (i + 1 < parts.size() || trailing) result += '/';
  }
  return result;
}

// The path as spelled with the drive mapped; false for an unmapped drive.
bool mapDrive(const char* path, std::string* text) {
  *text = path;
  if (text->size() >= 2 && isAsciiLetter((*text)[0]) && (*text)[1] == ':') {
    std::string directory;
    if (!driveDirectory((*text)[0], &directory)) {
      if (!unmappedDriveReported) {
        unmappedDriveReported = true;
        fprintf(stderr,
                "Drive %c: is not mapped: set KADE_DRIVE_%c to the directory it stands for.\n",
                upperAscii((*text)[0]), upperAscii((*text)[0]));
      }
      return false;
    }
    std::string rest = text->substr(2);
    *text = rest.empty() ? directory : directory + "/" + rest;
  }
  return true;
}

// ---- Kept listings.

// The type byte of a name the program has erased.
const uint8_t kErased = 0xFF;
// Resolved directories kept at most; the whole table is forgotten past it.
const size_t kMaxResolvedDirectories = 4096;

struct Listing {
  std::vector<std::string> names;  // byte order
  std::vector<uint8_t> types;      // d_type of each name, or kErased
  std::vector<uint32_t> byFolded;  // indexes into names, upper-cased order, ties in byte order
};

struct Kept {
  std::unordered_map<std::string, Listing> listings;  // by resolved directory
  std::deque<std::string> order;                      // the one read longest ago first
  size_t names = 0;
  size_t read = 0;
  // A directory as spelled, in canonical host form, and the one it stands for.
  std::unordered_map<std::string, std::string> directories;
};

// Lives to the end of the process: nothing is freed on the way out.
Kept& kept() {
  static Kept* state = new Kept;
  return *state;
}

std::string joinChild(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The first count components of parts, as the canonical host form spells them.
std::string joinParts(bool absolute, const std::vector<std::string>& parts, size_t count) {
  std::string text = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += parts[i];
  }
  return text;
}

void dropOldestListings() {
  Kept& k = kept();
  while (k.order.size() > 1 &&
         (k.order.size() > kMaxHostListings || k.names > kMaxHostListedNames)) {
    auto it = k.listings.find(k.order.front());
    k.names -= it->second.names.size();
    k.listings.erase(it);
    k.order.pop_front();
  }
}

Listing* keptListing(const std::string& directory) {
  Kept& k = kept();
  auto it = k.listings.find(directory);
  return it == k.listings.end() ? nullptr : &it->second;
}

// Reads directory and keeps its listing; null when it cannot be read.
Listing* readListing(const std::string& directory) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return nullptr;
  std::vector<std::pair<std::string, uint8_t>> entries;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries.emplace_back(name, entry->d_type);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  Kept& k = kept();
  ++k.read;
  Listing& listing = k.listings[directory];
  if (!listing.names.empty()) {  // read again: the older copy goes
    k.names -= listing.names.size();
    k.order.erase(std::find(k.order.begin(), k.order.end(), directory));
  }
  listing.names.clear();
  listing.types.clear();
  for (auto& entry : entries) {
    listing.names.push_back(std::move(entry.first));
    listing.types.push_back(entry.second);
  }
  listing.byFolded.resize(listing.names.size());
  for (uint32_t i = 0; i < listing.byFolded.size(); ++i) listing.byFolded[i] = i;
  const std::vector<std::string>& names = listing.names;
  std::stable_sort(
      listing.byFolded.begin(), listing.byFolded.end(),
      [&names](uint32_t a, uint32_t b) { return compareFolded(names[a], names[b]) < 0; });
  k.names += listing.names.size();
  k.order.push_back(directory);
  dropOldestListings();
  return keptListing(directory);
}

// The index of the name that stands for component in listing: the exact
// spelling first, then the first in byte order that equals it ignoring case;
// -1 when none does.
int64_t findListed(const Listing& listing, const std::string& component) {
  auto exact = std::lower_bound(listing.names.begin(), listing.names.end(), component);
  if (exact != listing.names.end() && *exact == component) {
    auto index = static_cast<size_t>(exact - listing.names.begin());
    if (listing.types[index] != kErased) return static_cast<int64_t>(index);
  }
  const std::vector<std::string>& names = listing.names;
  auto folded = std::lower_bound(listing.byFolded.begin(), listing.byFolded.end(), component,
                                 [&names](uint32_t index, const std::string& text) {
                                   return compareFolded(names[index], text) < 0;
                                 });
  for (; folded != listing.byFolded.end() && compareFolded(names[*folded], component) == 0;
       ++folded) {
    if (listing.types[*folded] != kErased) return *folded;
  }
  return -1;
}

bool mayBeDirectory(uint8_t type) {
  return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}

void rememberDirectory(const std::string& spelled, const std::string& resolved) {
  Kept& k = kept();
  if (k.directories.size() >= kMaxResolvedDirectories) k.directories.clear();
  k.directories[spelled] = resolved;
}

// The directory entry in directory that stands for component, when it is a
// directory: from the directory's listing when it has one, else by the exact
// spelling, else from the listing read now.
bool findSubdirectory(const std::string& directory, const std::string& component,
                      std::string* name) {
  Listing* listing = keptListing(directory);
  if (listing == nullptr) {
    struct stat st;
    if (stat(joinChild(directory, component).c_str(), &st) == 0) {
      *name = component;
      return S_ISDIR(st.st_mode);
    }
    listing = readListing(directory);
    if (listing == nullptr) return false;
  }
  int64_t index = findListed(*listing, component);
  if (index < 0 || !mayBeDirectory(listing->types[index])) return false;
  *name = listing->names[index];
  return true;
}

// Resolves the first count components; gives how many of them were found,
// and in *resolved the host path of those.
size_t resolveDirectoryParts(bool absolute, const std::vector<std::string>& parts, size_t count,
                             std::string* resolved) {
  Kept& k = kept();
  size_t start = count;
  *resolved = absolute ? "/" : "";
  for (; start > 0; --start) {
    auto it = k.directories.find(joinParts(absolute, parts, start));
    if (it != k.directories.end()) {
      *resolved = it->second;
      break;
    }
  }
  for (size_t i = start; i < count; ++i) {
    std::string name = parts[i];
    if (name != "." && name != ".." && !findSubdirectory(*resolved, parts[i], &name)) return i;
    *resolved = joinChild(*resolved, name);
    rememberDirectory(joinParts(absolute, parts, i + 1), *resolved);
  }
  return count;
}

bool isDotName(const std::string& name) {
  return name == "." || name == "..";
}

// The task-active marker and the database files: never taken from a listing.
bool alwaysFresh(const std::string& name) {
  static const char* const kDatabaseFiles[] = {"BBS.PRM", "FILESBBS.ADX", "SYSFILE.DAT",
                                               "FILESBBS.DAT"};
  for (const char* file : kDatabaseFiles) {
    if (sameIgnoringCase(name, file)) return true;
  }
  if (name.size() != 12) return false;
  return sameIgnoringCase(name.substr(0, 6), "ACTIVE") && sameIgnoringCase(name.substr(8), ".DAT");
}

void fillFromType(uint8_t type, const std::string& name, HostEntry* entry) {
  *entry = HostEntry{};
  entry->isDirectory = type == DT_DIR;
  entry->isRegular = type == DT_REG;
  entry->hidden = name[0] == '.';
}

}  // namespace

HostLookup lookupHostPath(const char* path, bool needFacts, std::string* hostPath,
                          HostEntry* entry) {
  std::string text;
  if (!mapDrive(path, &text)) return kHostPathUnmapped;
  bool absolute = !text.empty() && isSeparator(text[0]);
  bool trailing = text.size() > 1 && isSeparator(text.back());
  std::vector<std::string> parts = components(text);
  if (parts.empty() || isDotName(parts.back()) || alwaysFresh(parts.back())) {
    *hostPath = resolveComponents(text);
    return statHostEntry(*hostPath, entry) ? kHostPathFound : kHostPathMissing;
  }
  const std::string& name = parts.back();
  const char* tail = trailing ? "/" : "";
  std::string spelledDirectory = joinParts(absolute, parts, parts.size() - 1);
  Kept& k = kept();
  std::string directory;
  auto known = k.directories.find(spelledDirectory);
  bool exactTried = false;
  if (known != k.directories.end()) {
    directory = known->second;
  } else if (parts.size() == 1) {
    directory = spelledDirectory;
  } else {
    // Exact spelling first: one call answers a path that exists as spelled.
    *hostPath = joinChild(spelledDirectory, name) + tail;
    if (statHostEntry(*hostPath, entry)) {
      rememberDirectory(spelledDirectory, spelledDirectory);
      return kHostPathFound;
    }
    exactTried = true;
    size_t found = resolveDirectoryParts(absolute, parts, parts.size() - 1, &directory);
    if (found < parts.size() - 1) {
      // Kept as spelled from the first component that matches nothing.
      for (size_t i = found; i < parts.size(); ++i) directory = joinChild(directory, parts[i]);
      *hostPath = directory + tail;
      return kHostPathMissing;
    }
  }
  Listing* listing = keptListing(directory);
  if (listing == nullptr) {
    if (!exactTried || directory != spelledDirectory) {
      *hostPath = joinChild(directory, name) + tail;
      if (statHostEntry(*hostPath, entry)) return kHostPathFound;
    }
    listing = readListing(directory);
    if (listing == nullptr) {
      *hostPath = joinChild(directory, name) + tail;
      return kHostPathMissing;
    }
  }
  int64_t index = findListed(*listing, name);
  if (index < 0) {
    *hostPath = joinChild(directory, name) + tail;
    return kHostPathMissing;
  }
  uint8_t type = listing->types[index];
  *hostPath = joinChild(directory, listing->names[index]) + tail;
  if (needFacts || type == DT_LNK || type == DT_UNKNOWN) {
    return statHostEntry(*hostPath, entry) ? kHostPathFound : kHostPathMissing;
  }
  if (trailing && type != DT_DIR) return kHostPathMissing;
  fillFromType(type, listing->names[index], entry);
  return kHostPathFound;
}

bool resolveHostPath(const char* path, std::string* hostPath) {
  HostEntry entry;
  return lookupHostPath(path, false, hostPath, &entry) != kHostPathUnmapped;
}

void forgetHostName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  std::string directory;
  if (slash != std::string::npos) directory = hostPath.substr(0, slash == 0 ? 1 : slash);
  Listing* listing = keptListing(directory);
  if (listing == nullptr) return;
  std::string name = hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
  auto it = std::lower_bound(listing->names.begin(), listing->names.end(), name);
  if (it != listing->names.end() && *it == name) {
    listing->types[static_cast<size_t>(it - listing->names.begin())] = kErased;
  }
}

void dropHostListings() {
  Kept& k = kept();
  k.listings.clear();
  k.order.clear();
  k.names = 0;
  k.directories.clear();
}

size_t hostListingsRead() {
  return kept().read;
}

bool dosFormCurrentDirectory(std::string* dosPath) {
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  std::string current = buffer;
  char bestLetter = '\0';
  std::string bestDirectory;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string directory;
    if (!driveDirectory(letter, &directory)) continue;
    char* real = realpath(resolveComponents(directory).c_str(), nullptr);
    if (real == nullptr) continue;
    std::string canonical = real;
    free(real);
    bool contains =
        current == canonical || canonical == "/" ||
        (current.compare(0, canonical.size(), canonical) == 0 && current[canonical.size()] == '/');
    if (contains && (bestLetter == '\0' || canonical.size() > bestDirectory.size())) {
      bestLetter = letter;
      bestDirectory = canonical;
    }
  }
  if (bestLetter == '\0') return false;
  std::string below = current.substr(bestDirectory == "/" ? 1 : bestDirectory.size());
  std::string result;
  result += bestLetter;
  result += ":\\";
  for (char c : below) {
    if (c == '/') {
      if (!result.empty() && result.back() != '\\') result += '\\';
    } else {
      result += upperAscii(c);
    }
  }
  *dosPath = result;
  return true;
}
