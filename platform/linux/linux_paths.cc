// Path translation for every host-side service: DOS drive letters through
// KADE_DRIVE_X, either slash as a separator, and components matched without
// regard to ASCII case, because the program upper-cases the directories it
// reads from the environment and the parameter file. Directories in which a
// name was missed are read once and answered from their listing afterwards.
#include "platform/linux/linux_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/coding.h"
#include "platform/directory_listings.h"
#include "platform/text.h"

namespace {

bool unmappedDriveReported = false;

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool sameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return b[i] == '\0';
}

// The directory that drive letter stands for, or null when it has none.
const char* driveMapping(char letter) {
  char variable[] = "KADE_DRIVE_X";
  variable[sizeof(variable) - 2] = upperAscii(letter);
  const char* value = getenv(variable);
  return value == nullptr || *value == '\0' ? nullptr : value;
}

// The same as a text; false when the drive has none.
bool driveDirectory(char letter, std::string* directory) {
  const char* value = driveMapping(letter);
  if (value == nullptr) return false;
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
    if (isDirectorySeparator(c)) {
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
  bool absolute = !path.empty() && isDirectorySeparator(path[0]);
  bool trailing = path.size() > 1 && isDirectorySeparator(path.back());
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

// ---- Paths as DOS, OS/2 and Windows read them.

// Whether a path without a drive that begins with a separator lies on the
// current drive (the OS/2 and DOS emulations) or is a host path.
bool drivelessOnCurrentDrive = false;

// Where the working directory lies below a drive's mapping, as last worked
// out: kept while the working directory and the mapping stay the same.
struct DrivePlace {
  bool known = false;
  std::string working;
  std::string mapping;
  bool holds = false;
  size_t depth = 0;   // length of the mapping's real path
  std::string below;  // the working directory below it ("" or "/RUN/SUB")
};

DrivePlace& drivePlace(char letter) {
  static DrivePlace* places = new DrivePlace[26];
  return places[upperAscii(letter) - 'A'];
}

bool workingDirectory(std::string* current) {
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  *current = buffer;
  return true;
}

// Whether the mapping of letter holds the working directory current; *place
// says how deep the mapping lies and what of current is below it.
const DrivePlace& placeOnDrive(char letter, const std::string& current) {
  DrivePlace& place = drivePlace(letter);
  std::string mapping;
  if (!driveDirectory(letter, &mapping)) mapping.clear();
  if (place.known && place.working == current && place.mapping == mapping) return place;
  place.known = true;
  place.working = current;
  place.mapping = mapping;
  place.holds = false;
  place.below.clear();
  if (mapping.empty()) return place;
  char* real = realpath(resolveComponents(mapping).c_str(), nullptr);
  if (real == nullptr) {
    place.known = false;  // asked again: the directory may appear
    return place;
  }
  std::string canonical = real;
  free(real);
  if (canonical == "/") {
    place.holds = true;
    place.depth = 1;
    place.below = current == "/" ? "" : current;
  } else if (current == canonical || (current.compare(0, canonical.size(), canonical) == 0 &&
                                      current[canonical.size()] == '/')) {
    place.holds = true;
    place.depth = canonical.size();
    place.below = current.substr(canonical.size());
  }
  return place;
}

// The current drive: the one whose mapping holds the working directory, the
// deepest mapping when several do. False when none does.
bool currentDrive(char* letter, std::string* below) {
  std::string current;
  if (!workingDirectory(&current)) return false;
  const DrivePlace* best = nullptr;
  for (char candidate = 'A'; candidate <= 'Z'; ++candidate) {
    const DrivePlace& place = placeOnDrive(candidate, current);
    if (place.holds && (best == nullptr || place.depth > best->depth)) {
      best = &place;
      *letter = candidate;
    }
  }
  if (best == nullptr) return false;
  *below = best->below;
  return true;
}

// A host path being built in place: out holds room for every byte written
// (see hostForm), used of them are written.
struct PathBuilder {
  char* out;
  size_t used;
  size_t floor;  // never taken back below this many bytes
};

// Appends the components of rest (either separator) as the systems read a
// name: "." is the directory itself, ".." its parent, never above the floor
// (where a relative host path keeps a leading "..", the floor rises behind
// it), and the dots that end a name end nothing ("DB." is DB). One "/" is
// put between components; what lies below the floor is kept as it is. *name
// is where rest's last component begins (its end when rest ends with a
// separator).
void appendComponents(const char* rest, bool keepLeadingParents, PathBuilder* path,
                      const char** name) {
  char* out = path->out;
  size_t used = path->used;
  const char* p = rest;
  for (;;) {
    while (isDirectorySeparator(*p)) ++p;
    if (*p == '\0') {
      if (p > rest && isDirectorySeparator(p[-1])) *name = p;  // rest ends with a separator
      break;
    }
    *name = p;
    size_t before = used;  // taken back to when the component adds nothing
    if (used > 0 && out[used - 1] != '/') out[used++] = '/';
    size_t begin = used;
    size_t length = strcspn(p, "\\/");
    memcpy(out + used, p, length);
    used += length;
    p += length;
    if (used - begin == 2 && out[begin] == '.' && out[begin + 1] == '.') {
      if (before > path->floor) {
        used = before;
        while (used > path->floor && out[used - 1] != '/') --used;
        if (used > path->floor) --used;
      } else if (keepLeadingParents) {
        path->floor = used;
      } else {
        used = before;  // the root's parent is the root
      }
      continue;
    }
    while (used > begin && out[used - 1] == '.') --used;
    if (used == begin) used = before;  // "." (or only dots): the directory itself
  }
  path->used = used;
}

// The path as spelled, in host form: the drive mapped, a drive-relative path
// joined to its drive's current directory, "." and ".." resolved, the
// trailing dots of names dropped, "/" alone between components (and a
// trailing one when the path ends with a separator); *name is where the path's last component
// begins (its end when it ends with a separator). False for a drive without
// a mapping.
bool hostForm(const char* path, std::string* text, const char** name) {
  char letter = '\0';
  const char* rest = path;
  if (isAsciiLetter(path[0]) && path[1] == ':') {
    letter = upperAscii(path[0]);
    rest = path + 2;
  }
  bool rooted = isDirectorySeparator(rest[0]);
  std::string below;
  bool onCurrentDrive = false;
  if (letter == '\0' && rooted && drivelessOnCurrentDrive) {
    onCurrentDrive = currentDrive(&letter, &below);
  }
  const char* directory = "";
  if (letter != '\0') {
    directory = driveMapping(letter);
    if (directory == nullptr) {
      if (!unmappedDriveReported) {
        unmappedDriveReported = true;
        fprintf(stderr,
                "Drive %c: is not mapped: set KADE_DRIVE_%c to the directory it stands for.\n",
                letter, letter);
      }
      return false;
    }
    if (!rooted && !onCurrentDrive) {
      // The current drive's current directory is the working directory;
      // every other drive's is its root.
      char current = '\0';
      if (!currentDrive(&current, &below) || current != letter) below.clear();
    }
  }
  size_t directoryLength = strlen(directory);
  size_t length = strlen(path);
  *name = path + length;
  // Room for the drive's directory, the separators put between it, the
  // current directory and the rest, and a trailing one.
  text->resize(directoryLength + below.size() + length + 4);
  PathBuilder built = {&(*text)[0], 0, 0};
  if (letter == '\0') {  // a host path
    if (rooted) built.out[built.used++] = '/';
    built.floor = built.used;
    appendComponents(rest, !rooted, &built, name);
  } else {
    for (const char* d = directory; *d != '\0'; ++d) {  // one "/" between its parts
      char c = isDirectorySeparator(*d) ? '/' : *d;
      if (c != '/' || built.used == 0 || built.out[built.used - 1] != '/')
        built.out[built.used++] = c;
    }
    built.floor = built.used;
    if (!rooted) appendComponents(below.c_str(), false, &built, name);
    appendComponents(rest, false, &built, name);
  }
  if (built.used == 0 && length > 0) built.out[built.used++] = '.';  // the working directory
  if (length > 0 && isDirectorySeparator(path[length - 1]) && built.used > 0 &&
      built.out[built.used - 1] != '/') {
    built.out[built.used++] = '/';
  }
  text->resize(built.used);
  return true;
}

// ---- Kept listings.

// Resolved directories kept at most; the whole table is forgotten past it.
const size_t kMaxResolvedDirectories = 4096;

void* resizeBlock(void* block, uint32_t size) {
  return realloc(block, size);
}

const ListingMemory kListingMemory = {resizeBlock, free};

struct Kept {
  // By resolved directory; each entry's facts are its d_type.
  DirectoryListings listings{&kListingMemory, 1};
  // A directory as spelled, in canonical host form, and the one it stands for.
  std::unordered_map<std::string, std::string> directories;
  // The directory of the last lookup, as spelled and resolved.
  bool lastValid = false;
  std::string lastSpelled;
  std::string lastResolved;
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

// *path = directory, name and the trailing separator when there is one.
void buildPath(std::string* path, const std::string& directory, const char* name, size_t nameLength,
               bool trailing) {
  path->clear();
  path->reserve(directory.size() + nameLength + 2);
  *path += directory;
  if (!directory.empty() && directory.back() != '/') *path += '/';
  path->append(name, nameLength);
  if (trailing) *path += '/';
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

Listing* keptListing(const std::string& directory) {
  return kept().listings.find(directory.data(), static_cast<uint32_t>(directory.size()));
}

// Gives the entries of an open directory to the listing being read.
ListingState readEntries(void* context, ListingBuilder* builder) {
  DIR* dir = static_cast<DIR*>(context);
  while (struct dirent* entry = readdir(dir)) {
    uint8_t type = entry->d_type;
    if (!builder->add(entry->d_name, nullptr, &type)) break;
  }
  return kListingPresent;
}

// Reads directory and keeps its listing; null when it cannot be read.
Listing* readListing(const std::string& directory) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return nullptr;
  Listing* listing = kept().listings.read(directory.data(), static_cast<uint32_t>(directory.size()),
                                          readEntries, dir);
  closedir(dir);
  if (listing != nullptr && listing->state() != kListingPresent) {
    kept().listings.drop(listing);
    listing = nullptr;
  }
  return listing;
}

// The d_type of a listed name.
uint8_t listedType(const Listing& listing, uint32_t id) {
  return *static_cast<const uint8_t*>(listing.facts(id));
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
  uint32_t id = listing->find(component.data(), static_cast<uint32_t>(component.size()));
  if (id == kNotListed || !mayBeDirectory(listedType(*listing, id))) return false;
  *name = listing->text(id);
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

bool isDotName(const char* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Whether path exists, with one system call: stat(2) when its facts are
// needed, else the cheaper existence test of faccessat(2), which walks the
// path as stat does and follows the same links.
bool answers(const std::string& path, bool needFacts, HostEntry* entry) {
  if (needFacts) return statHostEntry(path, entry);
  return faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0;
}

}  // namespace

namespace {

// A path being looked up: its text after the drive mapping, canonical, and
// where its last component begins.
struct Lookup {
  const std::string* text;
  const std::string* canonical;
  bool absolute;
  bool trailing;
  size_t nameStart;
  const char* name;
  size_t nameLength;
  bool needFacts;
};

// A name that is always looked up afresh, without a listing: the exact
// spelling first, then each component against its directory as read now.
HostLookup lookUpAfresh(const Lookup& path, std::string* hostPath, HostEntry* entry) {
  *hostPath = *path.canonical;
  if (path.trailing) *hostPath += '/';
  if (!path.canonical->empty() && statHostEntry(*hostPath, entry)) return kHostPathFound;
  *hostPath = resolveComponents(*path.text);
  return statHostEntry(*hostPath, entry) ? kHostPathFound : kHostPathMissing;
}

// Resolves the directory of path into the kept last directory
// (kept().lastResolved), from the kept directories or the file system. True
// when that already answers the lookup (*answer, and *hostPath filled); false
// when the listing must answer it. *exactTried tells whether the exact
// spelling was asked.
bool resolveLookupDirectory(const Lookup& path, std::string* hostPath, HostEntry* entry,
                            HostLookup* answer, bool* exactTried) {
  const std::string& canonical = *path.canonical;
  size_t directoryLength = path.nameStart == 0 ? 0 : (path.nameStart == 1 ? 1 : path.nameStart - 1);
  Kept& k = kept();
  *exactTried = false;
  if (k.lastValid && k.lastSpelled.size() == directoryLength &&
      canonical.compare(0, directoryLength, k.lastSpelled) == 0) {
    return false;  // the same directory as the last lookup's
  }
  std::string spelledDirectory = canonical.substr(0, directoryLength);
  std::string directory;
  auto known = k.directories.find(spelledDirectory);
  if (known != k.directories.end()) {
    directory = known->second;
  } else if (directoryLength == path.nameStart) {  // the working directory or the root
    directory = spelledDirectory;
  } else {
    // Exact spelling first: one call answers a path that exists as spelled.
    buildPath(hostPath, spelledDirectory, path.name, path.nameLength, path.trailing);
    if (answers(*hostPath, path.needFacts, entry)) {
      rememberDirectory(spelledDirectory, spelledDirectory);
      k.lastSpelled = spelledDirectory;
      k.lastResolved = spelledDirectory;
      k.lastValid = true;
      *answer = kHostPathFound;
      return true;
    }
    *exactTried = true;
    std::vector<std::string> parts = components(canonical);
    size_t found = resolveDirectoryParts(path.absolute, parts, parts.size() - 1, &directory);
    if (found < parts.size() - 1) {
      // Kept as spelled from the first component that matches nothing.
      for (size_t i = found; i < parts.size(); ++i) directory = joinChild(directory, parts[i]);
      *hostPath = directory;
      if (path.trailing) *hostPath += '/';
      *answer = kHostPathMissing;
      return true;
    }
  }
  k.lastSpelled = spelledDirectory;
  k.lastResolved = directory;
  k.lastValid = true;
  return false;
}

// Looks the name up in its directory's listing, read once and kept.
HostLookup lookUpInListing(const Lookup& path, bool exactTried, std::string* hostPath,
                           HostEntry* entry) {
  Kept& k = kept();
  const std::string& directory = k.lastResolved;
  Listing* listing = keptListing(directory);
  if (listing == nullptr) {
    if (!exactTried || directory != k.lastSpelled) {
      buildPath(hostPath, directory, path.name, path.nameLength, path.trailing);
      if (answers(*hostPath, path.needFacts, entry)) return kHostPathFound;
    }
    listing = readListing(directory);
    if (listing == nullptr) {
      buildPath(hostPath, directory, path.name, path.nameLength, path.trailing);
      return kHostPathMissing;
    }
  }
  uint32_t id = listing->find(path.name, static_cast<uint32_t>(path.nameLength));
  if (id == kNotListed) {
    buildPath(hostPath, directory, path.name, path.nameLength, path.trailing);
    return kHostPathMissing;
  }
  uint8_t type = listedType(*listing, id);
  buildPath(hostPath, directory, listing->text(id), listing->textLength(id), path.trailing);
  if (path.needFacts || type == DT_LNK || type == DT_UNKNOWN) {
    return answers(*hostPath, path.needFacts, entry) ? kHostPathFound : kHostPathMissing;
  }
  return path.trailing && type != DT_DIR ? kHostPathMissing : kHostPathFound;
}

}  // namespace

HostLookup lookupHostPath(const char* path, bool needFacts, std::string* hostPath,
                          HostEntry* entry) {
  // Kept between calls, so that a lookup takes no memory of its own.
  static std::string& text = *new std::string;
  static std::string& canonical = *new std::string;
  const char* name = path;
  if (!hostForm(path, &text, &name)) return kHostPathUnmapped;
  if (namesDevice(name)) {  // a device is no file, in any directory
    *hostPath = text;
    return kHostPathMissing;
  }
  Lookup lookup = {&text, &canonical, false, false, 0, nullptr, 0, needFacts};
  // The canonical form: the host form without its trailing separator.
  lookup.absolute = !text.empty() && text[0] == '/';
  lookup.trailing = text.size() > 1 && text.back() == '/';
  canonical.assign(text, 0, text.size() - (lookup.trailing ? 1 : 0));
  lookup.nameStart = canonical.size();
  while (lookup.nameStart > 0 && canonical[lookup.nameStart - 1] != '/') --lookup.nameStart;
  lookup.name = canonical.c_str() + lookup.nameStart;
  lookup.nameLength = canonical.size() - lookup.nameStart;
  if (lookup.nameLength == 0 || isDotName(lookup.name, lookup.nameLength) ||
      isAlwaysFreshName(lookup.name, lookup.nameLength)) {
    return lookUpAfresh(lookup, hostPath, entry);
  }
  bool exactTried = false;
  HostLookup answer = kHostPathMissing;
  if (resolveLookupDirectory(lookup, hostPath, entry, &answer, &exactTried)) return answer;
  return lookUpInListing(lookup, exactTried, hostPath, entry);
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
  uint32_t id = listing->find(name.data(), static_cast<uint32_t>(name.size()));
  if (id != kNotListed && name == listing->text(id)) listing->erase(id);
}

void dropHostListings() {
  Kept& k = kept();
  k.listings.dropAll();
  k.directories.clear();
  k.lastValid = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) drivePlace(letter).known = false;
}

size_t hostListingsRead() {
  return kept().listings.listingsRead();
}

bool dosFormCurrentDirectory(std::string* dosPath) {
  char letter = '\0';
  std::string below;
  if (!currentDrive(&letter, &below)) return false;
  std::string result;
  result += letter;
  result += ":\\";
  for (char c : below) {
    if (c == '/') {
      if (result.back() != '\\') result += '\\';
    } else {
      result += upperAscii(c);
    }
  }
  *dosPath = result;
  return true;
}

void setRootedPathsOnTheCurrentDrive(bool onCurrentDrive) {
  drivelessOnCurrentDrive = onCurrentDrive;
}
