// One fuzz input run through the program on the in-memory platform. The
// input's first byte picks a command line from a table that holds every
// operation (rename with and without wildcards and /R, delete, delete and
// kill, undelete, clean and its quick and all forms, download privilege
// reset; listed areas and /A; 2048-byte and larger chunks; quiet); the rest
// of the input replaces one file of the sample database. The run must keep
// every invariant of tests/run_invariants.h.
//
// The libFuzzer targets (fuzz/*_fuzzer.cc) call it and abort on a broken
// invariant; the regression test (tests/fuzz_inputs_test.cc) runs every
// kept input through it in the normal and the sanitizer builds.
#ifndef KADE_FUZZ_FUZZ_RUN_H_
#define KADE_FUZZ_FUZZ_RUN_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzzrun {

// Which file the input stands for.
enum class Target { kParameterFile, kAreaIndex, kSysFile, kFilesDat };

// The target's name, as its fuzzer and its corpus directory are called:
// "bbs_prm", "area_index", "sysfile", "filesbbs".
const char* targetName(Target target);
bool targetByName(const std::string& name, Target* target);

// The number of command lines the first byte chooses from (modulo).
size_t commandLineCount();

// Runs the input; "" when every invariant held, otherwise what broke.
std::string runInput(Target target, const uint8_t* data, size_t size);

}  // namespace fuzzrun

#endif  // KADE_FUZZ_FUZZ_RUN_H_
