// libFuzzer target: the area definitions SYSFILE.DAT (fuzz/fuzz_run.h).
#include <stdio.h>
#include <stdlib.h>

#include "testing/fuzz_run.h"

// An empty answer means the input passed; any other text is printed before abort, which libFuzzer
// records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = fuzzrun::runInput(fuzzrun::Target::kSysFile, data, size);
  if (!broken.empty()) {
    fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    abort();
  }
  return 0;
}
