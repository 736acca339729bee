// The entry of KADE.EXE, the OS/2 program. The OS/2 loader calls it as a
// 32-bit procedure with the module handle, a zero, the environment and the
// command line (the program name, NUL, the argument string, NUL, NUL) on the
// stack, and gives no more than 4-byte alignment. The arguments are split
// into words by the rule of the Microsoft C start-up code, kept in memory of
// the services, and the program runs over them; its every end goes through
// DosExit. The services read the environment that the process's information
// block names at start and never write the block.
#include <stdint.h>

#include "platform/os2/os2_api.h"
#include "platform/os2/os2_arguments.h"
#include "platform/services.h"
#include "run/kade_main.h"

namespace {

uint32_t byteLength(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

}  // namespace

extern "C" [[noreturn]] void kadeOs2Entry(uint32_t /*module*/, uint32_t /*reserved*/,
                                          char* /*environment*/, char* commandLine) {
  const char* name = commandLine != nullptr ? commandLine : "";
  uint32_t nameSize = byteLength(name) + 1;
  const char* arguments = commandLine != nullptr ? commandLine + nameSize : "";
  uint32_t textSize = 0;
  uint32_t count = splitOs2Arguments(arguments, nullptr, nullptr, &textSize);
  // Argument 0, the words, the closing null pointer; then their texts.
  uint32_t pointerBytes = (count + 2) * static_cast<uint32_t>(sizeof(char*));
  char** words = static_cast<char**>(allocateZeroed(pointerBytes + nameSize + textSize));
  if (words == nullptr) DosExit(kExitProcess, 2);
  char* storage = reinterpret_cast<char*>(words) + pointerBytes;
  for (uint32_t i = 0; i < nameSize; ++i) storage[i] = name[i];
  words[0] = storage;
  splitOs2Arguments(arguments, words + 1, storage + nameSize, &textSize);
  words[count + 1] = nullptr;
  kadeMain(static_cast<int32_t>(count + 1), words);
}
