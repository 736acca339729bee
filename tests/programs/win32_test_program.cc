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
//   standard output, one line ending with "\n";
// - "calls STEP..." makes several such calls in one process, each STEP one
//   word "exists:PATH", "find:PATH" or "delete:PATH" (a line each, as
//   above), "make:PATH" (creates an empty file PATH itself, no line) or
//   "count" (a line "calls N": how many times the services have asked the
//   system about a path since the last count: created, opened, looked up,
//   searched for or erased one).
#include <stdint.h>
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

// ---- The count of the services' calls that name a path.

// Each function of the count, and the address that its import slot held
// before the counting one replaced it.
long pathCalls = 0;
bool counting = false;

void counted() {
  if (counting) ++pathCalls;
}

decltype(&CreateFileA) realCreateFileA;
decltype(&CreateFileW) realCreateFileW;
decltype(&GetFileAttributesA) realGetFileAttributesA;
decltype(&GetFileAttributesW) realGetFileAttributesW;
decltype(&GetFileAttributesExA) realGetFileAttributesExA;
decltype(&GetFileAttributesExW) realGetFileAttributesExW;
decltype(&FindFirstFileA) realFindFirstFileA;
decltype(&FindFirstFileW) realFindFirstFileW;
decltype(&FindFirstFileExA) realFindFirstFileExA;
decltype(&FindFirstFileExW) realFindFirstFileExW;
decltype(&DeleteFileA) realDeleteFileA;
decltype(&DeleteFileW) realDeleteFileW;

HANDLE WINAPI countedCreateFileA(LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e,
                                 DWORD f, HANDLE g) {
  counted();
  return realCreateFileA(a, b, c, d, e, f, g);
}
HANDLE WINAPI countedCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e,
                                 DWORD f, HANDLE g) {
  counted();
  return realCreateFileW(a, b, c, d, e, f, g);
}
DWORD WINAPI countedGetFileAttributesA(LPCSTR a) {
  counted();
  return realGetFileAttributesA(a);
}
DWORD WINAPI countedGetFileAttributesW(LPCWSTR a) {
  counted();
  return realGetFileAttributesW(a);
}
BOOL WINAPI countedGetFileAttributesExA(LPCSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c) {
  counted();
  return realGetFileAttributesExA(a, b, c);
}
BOOL WINAPI countedGetFileAttributesExW(LPCWSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c) {
  counted();
  return realGetFileAttributesExW(a, b, c);
}
HANDLE WINAPI countedFindFirstFileA(LPCSTR a, LPWIN32_FIND_DATAA b) {
  counted();
  return realFindFirstFileA(a, b);
}
HANDLE WINAPI countedFindFirstFileW(LPCWSTR a, LPWIN32_FIND_DATAW b) {
  counted();
  return realFindFirstFileW(a, b);
}
HANDLE WINAPI countedFindFirstFileExA(LPCSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d,
                                      LPVOID e, DWORD f) {
  counted();
  return realFindFirstFileExA(a, b, c, d, e, f);
}
HANDLE WINAPI countedFindFirstFileExW(LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c,
                                      FINDEX_SEARCH_OPS d, LPVOID e, DWORD f) {
  counted();
  return realFindFirstFileExW(a, b, c, d, e, f);
}
BOOL WINAPI countedDeleteFileA(LPCSTR a) {
  counted();
  return realDeleteFileA(a);
}
BOOL WINAPI countedDeleteFileW(LPCWSTR a) {
  counted();
  return realDeleteFileW(a);
}

struct CountedImport {
  const char* name;
  void* counting;
  void** real;
};

#define KADE_COUNTED(name) \
  { #name, reinterpret_cast < void*>(&counted##name), reinterpret_cast < void**>(&real##name) }
const CountedImport kCounted[] = {
    KADE_COUNTED(CreateFileA),          KADE_COUNTED(CreateFileW),
    KADE_COUNTED(GetFileAttributesA),   KADE_COUNTED(GetFileAttributesW),
    KADE_COUNTED(GetFileAttributesExA), KADE_COUNTED(GetFileAttributesExW),
    KADE_COUNTED(FindFirstFileA),       KADE_COUNTED(FindFirstFileW),
    KADE_COUNTED(FindFirstFileExA),     KADE_COUNTED(FindFirstFileExW),
    KADE_COUNTED(DeleteFileA),          KADE_COUNTED(DeleteFileW),
};
#undef KADE_COUNTED

// Points this program's import slots of the functions above at their
// counting stand-ins, which every call of the services goes through.
void countPathCalls() {
  auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; module->Name != 0; ++module) {
    if (module->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const CountedImport& import : kCounted) {
        if (strcmp(reinterpret_cast<const char*>(byName->Name), import.name) != 0) continue;
        DWORD was = 0;
        VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &was);
        // An import slot holds the function's address as a number.
        *import.real =
            reinterpret_cast<void*>(slots->u1.Function);  // NOLINT(performance-no-int-to-ptr)
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(import.counting);
        VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), was, &was);
      }
    }
  }
}

void writeLine(const std::string& text) {
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

int callService(int argc, char** argv);

// The steps of "calls", each a call of the services or one of this
// program's own.
int callServices(int argc, char** argv) {
  countPathCalls();
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    size_t colon = step.find(':');
    std::string what = step.substr(0, colon);
    std::string path = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (step == "count") {
      writeLine("calls " + std::to_string(pathCalls));
      pathCalls = 0;
    } else if (what == "make" && !path.empty()) {
      writeText(path, "");
    } else if (what == "exists" || what == "find" || what == "delete") {
      char* args[] = {argv[0], &what[0], &path[0]};
      counting = true;
      int code = callService(3, args);
      counting = false;
      if (code != 0) return code;
    } else {
      return 100;
    }
  }
  return 0;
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
  if (argc >= 2 && strcmp(argv[1], "calls") == 0) return callServices(argc, argv);
  if (argc >= 2) return callService(argc, argv);
  return 100;
}
