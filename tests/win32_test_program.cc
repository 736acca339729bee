// A Windows program of the tests under Wine, in three parts:
// - named TIRVA.EXE, it is the stand-in reindexer: it writes its arguments,
//   one a line, to TIRVA.ARGS and its environment to TIRVA.ENV in the
//   directory above its own, and ends with the exit code that TIRVA.RC
//   beside it holds;
// - "hold PATH READY" opens PATH for reading and writing, letting others
//   read and write, creates the file READY, and keeps PATH open until READY
//   is gone (at most a minute);
// - "exists PATH", "find PATH", "delete PATH", "cwd" and "run NAME ARG0
//   ARG1..ARG4" call one of kade.exe's services and write its result on
//   standard output, one line ending with "\n".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/services.h"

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

void writeLine(const std::string& text) {
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

int callService(int argc, char** argv) {
  std::string service = argv[1];
  if (service == "exists" && argc == 3) {
    writeLine(fileExists(argv[2]) ? "yes" : "no");
  } else if (service == "find" && argc == 3) {
    FileInfo info = {};
    if (!findFileInfo(argv[2], &info)) {
      writeLine("none");
    } else {
      char text[64];
      snprintf(text, sizeof(text), "%lu %u %u", static_cast<unsigned long>(info.size), info.date,
               info.time);
      writeLine(text);
    }
  } else if (service == "delete" && argc == 3) {
    const char* outcomes[] = {"done", "access denied", "failed"};
    writeLine(outcomes[deleteFile(argv[2])]);
  } else if (service == "cwd" && argc == 2) {
    char buffer[kCurrentDirectorySize] = "(kept)";
    currentDirectory(buffer);
    writeLine(buffer);
  } else if (service == "run" && argc == 8) {
    ProgramStart request = {argv[2], argv[3], {argv[4], argv[5], argv[6], argv[7]}};
    runProgram(&request);
    writeLine("not started");
  } else {
    return 100;
  }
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
  if (argc >= 2) return callService(argc, argv);
  return 100;
}
