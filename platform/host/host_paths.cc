// Path translation for every host-side service: DOS drive letters through
// KADE_DRIVE_X, either slash as a separator, and components matched without
// regard to ASCII case, because the program upper-cases the directories it
// reads from the environment and the parameter file.
#include "platform/host/host_paths.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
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

// The directory that drive letter stands for, or false when it has none.
bool driveDirectory(char letter, std::string* directory) {
  std::string variable = "KADE_DRIVE_";
  variable += upperAscii(letter);
  const char* value = getenv(variable.c_str());
  if (value == nullptr || *value == '\0') return false;
  *directory = value;
  return true;
}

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

}  // namespace

bool resolveHostPath(const char* path, std::string* hostPath) {
  std::string text = path;
  if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') {
    std::string directory;
    if (!driveDirectory(text[0], &directory)) {
      if (!unmappedDriveReported) {
        unmappedDriveReported = true;
        fprintf(stderr,
                "Drive %c: is not mapped: set KADE_DRIVE_%c to the directory it stands for.\n",
                upperAscii(text[0]), upperAscii(text[0]));
      }
      return false;
    }
    std::string rest = text.substr(2);
    text = rest.empty() ? directory : directory + "/" + rest;
  }
  *hostPath = resolveComponents(text);
  return true;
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
