// libFuzzer target: the undo journal's reader (fuzz/journal_run.h).
#include <stdio.h>
#include <stdlib.h>

#include "testing/journal_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = fuzzrun::runJournalInput(data, size);
  if (!broken.empty()) {
    fprintf(stderr, "journal reader: %s\n", broken.c_str());
    abort();
  }
  return 0;
}
