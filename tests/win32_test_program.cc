// A Windows program of the tests under Wine, in two parts:
// - named TIRVA.EXE, it is the stand-in reindexer: it writes its arguments,
//   one a line, to TIRVA.ARGS and its environment to TIRVA.ENV in the
//   directory above its own, and ends with the exit code that TIRVA.RC
//   beside it holds;
// - "hold PATH READY" opens PATH for reading and writing, letting others
//   read and write, creates the file READY, and keeps PATH open until READY
//   is gone (at most a minute).
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace {

void writeText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(120);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string readText(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char buffer[64] = {};
  DWORD got = 0;
  ReadFile(file, buffer, sizeof(buffer) - 1, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

// The directory of this program, with its trailing "\".
std::string ownDirectory(std::string* baseName) {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full = path;
  size_t cut = full.find_last_of("\\/");
  *baseName = full.substr(cut + 1);
  return full.substr(0, cut + 1);
}

int reindexer(int argc, char** argv, const std::string& directory) {
  std::string above = directory.substr(0, directory.find_last_of("\\/", directory.size() - 2) + 1);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  writeText(above + "TIRVA.ARGS", args);
  std::string environment;
  char* block = GetEnvironmentStringsA();
  for (char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    environment += std::string(entry) + "\n";
  }
  FreeEnvironmentStringsA(block);
  writeText(above + "TIRVA.ENV", environment);
  return atoi(readText(directory + "TIRVA.RC").c_str());
}

int hold(const char* path, const char* ready) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  writeText(ready, "held\n");
  for (int i = 0; i < 600 && GetFileAttributesA(ready) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  CloseHandle(file);
  return 0;
}

}  // namespace

extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
  std::string baseName;
  std::string directory = ownDirectory(&baseName);
  if (_stricmp(baseName.c_str(), "TIRVA.EXE") == 0) return reindexer(argc, argv, directory);
  if (argc == 4 && strcmp(argv[1], "hold") == 0) return hold(argv[2], argv[3]);
  return 100;
}
