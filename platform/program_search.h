// How a program started by name is found: a name with a drive or directory
// part as it stands; any other in the current directory first, then in each
// directory of the PATH list in order. Every target's services search so,
// each testing the candidates by its own system's means. Freestanding.
#ifndef KADE_PLATFORM_PROGRAM_SEARCH_H_
#define KADE_PLATFORM_PROGRAM_SEARCH_H_

#include <stdint.h>

// True when name holds a drive or directory part (":", "\" or "/").
bool hasDirectoryPart(const char* name);

struct ProgramSearch {
  // What separates the directories of the list: ";" on DOS, OS/2 and
  // Windows, ":" on the host.
  char listSeparator;
  // An empty entry of the list stands for the current directory (the host);
  // otherwise empty entries are passed over.
  bool emptyEntryIsCurrent;
  // Tries the program in directory (length bytes, no terminator; length 0:
  // the current directory). True when it is there.
  bool (*tryDirectory)(void* context, const char* directory, uint16_t length);
  void* context;
};

// Tries the current directory, then each directory of pathList (null: none)
// in order, until one holds the program. True when one does.
bool searchProgramPath(const ProgramSearch& search, const char* pathList);

// Writes directory (length bytes; 0: none) and name to out (capacity bytes),
// with join between them unless the directory is empty or ends with a
// directory separator. False, out undefined, when they do not fit.
bool joinProgramPath(char* out, uint16_t capacity, const char* directory, uint16_t length,
                     const char* name, char join);

#endif  // KADE_PLATFORM_PROGRAM_SEARCH_H_
