// One fuzz input run through the program on the in-memory platform. The
// input's first byte picks a command line from a table that holds every
// operation (rename with and without wildcards and /R, delete, delete and
// kill, undelete, clean and its quick and all forms, download privilege
// reset; listed areas and /A; 2048-byte and larger chunks; quiet); the rest
// of the input replaces one file of the sample database. The run must keep
// every invariant of testing/run_invariants.h.
//
// The database target takes all four files from the input and fails one
// system operation on the way: byte 1 names the fault (0 none; else, less
// one, its kind modulo the number of kinds, then which operation of that
// kind, from 21 on failing the file from then on), bytes 2 to 7 the lengths
// of BBS.PRM, FILESBBS.ADX and SYSFILE.DAT (16 bits each), and the rest is
// those files and FILESBBS.DAT one after another.
//
// The libFuzzer targets (fuzz/*_fuzzer.cc) call it and abort on a broken
// invariant; the regression test (tests/fuzz_inputs_test.cc) runs every
// kept input through it in the normal and the sanitizer builds.
#ifndef KADE_TESTING_FUZZ_RUN_H_
#define KADE_TESTING_FUZZ_RUN_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzzrun {

// Which file the input stands for.
enum class Target { kParameterFile, kAreaIndex, kSysFile, kFilesDat, kDatabase };

// The target's name, as its fuzzer and its corpus directory are called:
// "bbs_prm", "area_index", "sysfile", "filesbbs", "database".
const char* targetName(Target target);

// The input of the database target for these files, command line and fault.
std::string databaseInput(uint8_t commandLine, uint8_t fault, const std::string& prm,
                          const std::string& adx, const std::string& sys, const std::string& dat);

// The number of command lines the first byte chooses from (modulo).
size_t commandLineCount();

// Runs the input; "" when every invariant held, otherwise what broke.
std::string runInput(Target target, const uint8_t* data, size_t size);

}  // namespace fuzzrun

#endif  // KADE_TESTING_FUZZ_RUN_H_
