/*
 * Creates a randomly named directory, writes files below it, and removes the whole tree when the
 * object is destroyed. The constructor fixes the path once, and the writing calls reach it through
 * hostPath. Both text forms of writing end in the byte form, which first creates missing parent
 * directories.
 */
#include "tests/support/scratch_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace kadetest {

std::string temporaryRoot() {
  const char* tmpdir = getenv("TMPDIR");
  // The length is checked before trailing slashes go: "/var/tmp/" counts as 9 and yields
  // "/var/tmp". A relative, longer or unset value falls back to /tmp.
  if (tmpdir != nullptr && tmpdir[0] == '/' && std::string(tmpdir).size() <= 20) {
    std::string root = tmpdir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return "/tmp";
}

ScratchDir::ScratchDir() : ScratchDir(temporaryRoot()) {}

ScratchDir::ScratchDir(const std::string& root) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
  // Both bounds are inclusive, so 0 to 35 covers the 26 letters and 10 digits but not the
  // terminating null.
  std::uniform_int_distribution<int> pick(0, 35);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "K";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    std::string candidate = root;
    candidate += "/";
    candidate += name;
    if (mkdir(candidate.c_str(), 0700) == 0) {
      // The real path, as the working directory will report it.
      char* real = realpath(candidate.c_str(), nullptr);
      path_ = real != nullptr ? real : candidate;
      free(real);
      return;
    }
    // Only a name already taken merits another draw; other errors go straight to the throw.
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot create a scratch directory below " + root);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::hostPath(const std::string& rel) const {
  return rel.empty() ? path_ : path_ + "/" + rel;
}

void ScratchDir::makeDir(const std::string& rel) const {
  std::filesystem::create_directories(hostPath(rel));
}

void ScratchDir::write(const std::string& rel, const dbwriter::Bytes& bytes) const {
  std::filesystem::path file(hostPath(rel));
  std::filesystem::create_directories(file.parent_path());
  dbwriter::writeFile(file.string(), bytes);
}

void ScratchDir::write(const std::string& rel, const std::string& text) const {
  write(rel, dbwriter::Bytes(text.begin(), text.end()));
}

std::string ScratchDir::writeWithMode(const std::string& rel, const std::string& text,
                                      mode_t mode) const {
  write(rel, text);
  std::string path = hostPath(rel);
  chmod(path.c_str(), mode);
  return path;
}

}  // namespace kadetest
