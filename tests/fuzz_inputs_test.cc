// Every input that the fuzz targets keep, the seed corpus (fuzz/corpus/) and
// the inputs that once failed (fuzz/regressions/), run through the fuzz
// targets' harness in this build: each run keeps every invariant, and the
// undo journal's reader keeps its word on each journal.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fuzz_run.h"
#include "testing/journal_run.h"

namespace {

// Gives the paths sorted, since readdir promises no order. A directory that can't be opened gives
// an empty list, and the caller decides whether that is an error.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    // Leaves out the entries . and .. along with hidden files.
    if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The target's name is also the name of its directory under corpus and regressions, so a new
// target needs a seed directory of that name.
TEST(FuzzInputsTest, KeptInputsKeepTheInvariants) {
  const fuzzrun::Target targets[] = {fuzzrun::Target::kParameterFile, fuzzrun::Target::kAreaIndex,
                                     fuzzrun::Target::kSysFile, fuzzrun::Target::kFilesDat,
                                     fuzzrun::Target::kDatabase};
  for (fuzzrun::Target target : targets) {
    std::string name = fuzzrun::targetName(target);
    std::vector<std::string> seeds = filesIn(std::string(KADE_SOURCE_DIR) + "/fuzz/corpus/" + name);
    // Without this check a missing or misplaced corpus would pass, as the loop below would have
    // nothing to run. An empty regressions directory is fine.
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << name;
    std::vector<std::string> inputs = seeds;
    for (const std::string& f :
         filesIn(std::string(KADE_SOURCE_DIR) + "/fuzz/regressions/" + name)) {
      inputs.push_back(f);
    }
    for (const std::string& path : inputs) {
      SCOPED_TRACE(path);
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      // The harness answers with a string, and an empty one is the pass; otherwise its text
      // appears in the failure together with the traced path.
      EXPECT_EQ(fuzzrun::runInput(target, data.data(), data.size()), "");
    }
  }
}

// Journals go through runJournalInput, which takes no target, so they have a loop of their own
// with the same rule: seeds are required, regressions are optional.
TEST(FuzzInputsTest, KeptJournalsAreReadAsTheirReaderPromises) {
  std::vector<std::string> inputs =
      filesIn(std::string(KADE_SOURCE_DIR) + "/fuzz/corpus/undo_journal");
  EXPECT_FALSE(inputs.empty()) << "no seed corpus for undo_journal";
  for (const std::string& f :
       filesIn(std::string(KADE_SOURCE_DIR) + "/fuzz/regressions/undo_journal")) {
    inputs.push_back(f);
  }
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzzrun::runJournalInput(data.data(), data.size()), "");
  }
}

}  // namespace
