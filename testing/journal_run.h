// One fuzz input read as an undo journal (safety/undo_journal.h). An
// input whose first byte is odd has its check values put right first, as a
// walk over its blocks finds them, so that the fuzzer reaches the decoder's
// rules behind the checks; an even one is read as it stands (without that
// byte either way). Whatever the bytes, the decoder must come back: with the
// runs, which encode again to exactly the bytes read up to the tail it left
// out (a block cut short by the end), or with a damage that lies within them.
#ifndef KADE_TESTING_JOURNAL_RUN_H_
#define KADE_TESTING_JOURNAL_RUN_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzzrun {

// Runs the input; "" when the decoder kept its word, otherwise what broke.
std::string runJournalInput(const uint8_t* data, size_t size);

// The seed journals: one run with record and erase entries, two runs.
std::vector<std::vector<uint8_t>> seedJournals();

}  // namespace fuzzrun

#endif  // KADE_TESTING_JOURNAL_RUN_H_
