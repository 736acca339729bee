// What every run of the program must keep, whatever its input: it ends; its
// exit code is one of 0, 1, 2, 3, 5, 6, 10, 11; it changes no file but
// FILESBBS.DAT and leaves that file's length as it was; each of its writes is
// one whole 64-byte fixed part that changes only the name, privilege, size,
// date and time and the missing and deleted bits; nothing else of the file
// changes; it erases files only with kill; it releases only blocks it was
// given and uses only handles it holds, and when it ends normally it has
// released every block and closed every file. When the run's operation is
// known, it also writes the right records the right way: only a rename
// changes a name and only a privilege reset a privilege, and a run without
// wildcards writes only records that bear OldName (letter case aside), a
// rename giving each of them NewName.
#ifndef KADE_TESTING_RUN_INVARIANTS_H_
#define KADE_TESTING_RUN_INVARIANTS_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "testing/memory_database.h"
#include "testing/memory_platform.h"

namespace invariants {

enum class Operation { kUnknown, kRename, kDelete, kUndelete, kClean, kPrivilegeReset };

struct Expectations {
  bool kill = false;  // the command line asked to erase files
  // When known, the offsets of the records of FILESBBS.DAT: every write must
  // be at one of them.
  const std::vector<uint32_t>* recordOffsets = nullptr;
  // When not null, the only files the run may erase.
  const std::set<std::string>* erasable = nullptr;
  // The run's operation and its names as the command line gives them
  // (newName only for a rename); kUnknown checks no choice of records.
  Operation operation = Operation::kUnknown;
  std::string oldName;
  std::string newName;
};

// "" when the run kept every invariant, otherwise what it broke.
std::string check(const memdb::DatabaseFiles& before, const memdb::DatabaseFiles& after,
                  const memplat::RunResult& result, const Expectations& expect);

}  // namespace invariants

#endif  // KADE_TESTING_RUN_INVARIANTS_H_
