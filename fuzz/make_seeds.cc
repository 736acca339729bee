// Writes the seed corpus of the fuzz targets: for each target, the sample
// database's file with a command-line byte in front, once per command line
// for the record file and for four of them (rename, delete and kill, clean,
// privilege reset) for the other files.
//
//     make_seeds DIR      (writes DIR/<target>/seed-<n>)
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/fuzz_run.h"
#include "testing/journal_run.h"
#include "testing/memory_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const memdb::DatabaseFiles& db = memdb::sampleDatabase();
  const fuzzrun::Target targets[] = {fuzzrun::Target::kParameterFile, fuzzrun::Target::kAreaIndex,
                                     fuzzrun::Target::kSysFile, fuzzrun::Target::kFilesDat};
  for (fuzzrun::Target target : targets) {
    const memplat::Bytes* content = &db.prm;
    std::vector<size_t> lines = {0, 4, 7, 10};
    if (target == fuzzrun::Target::kAreaIndex) content = &db.adx;
    if (target == fuzzrun::Target::kSysFile) content = &db.sys;
    if (target == fuzzrun::Target::kFilesDat) {
      content = &db.dat;
      lines.clear();
      for (size_t i = 0; i < fuzzrun::commandLineCount(); ++i) lines.push_back(i);
    }
    std::string dir = std::string(argv[1]) + "/" + fuzzrun::targetName(target);
    mkdir(dir.c_str(), 0755);
    for (size_t line : lines) {
      std::string path = dir + "/seed-" + std::to_string(line);
      FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) return 1;
      std::fputc(static_cast<int>(line), out);
      std::fwrite(content->data(), 1, content->size(), out);
      std::fclose(out);
    }
  }
  // The database target: the whole sample, without a fault and with a few.
  auto text = [](const memplat::Bytes& b) { return std::string(b.begin(), b.end()); };
  std::string databaseDir = std::string(argv[1]) + "/database";
  mkdir(databaseDir.c_str(), 0755);
  const uint8_t kSeeds[][2] = {{0, 0}, {4, 0}, {7, 0}, {10, 0}, {0, 30}, {4, 5}, {6, 130}, {7, 9}};
  for (const auto& seed : kSeeds) {
    std::string input = fuzzrun::databaseInput(seed[0], seed[1], text(db.prm), text(db.adx),
                                               text(db.sys), text(db.dat));
    std::string path =
        databaseDir + "/seed-" + std::to_string(seed[0]) + "-" + std::to_string(seed[1]);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(input.data(), 1, input.size(), out);
    std::fclose(out);
  }

  std::string dir = std::string(argv[1]) + "/undo_journal";
  mkdir(dir.c_str(), 0755);
  std::vector<std::vector<uint8_t>> journals = fuzzrun::seedJournals();
  for (size_t i = 0; i < journals.size(); ++i) {
    std::string path = dir + "/seed-" + std::to_string(i);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(journals[i].data(), 1, journals[i].size(), out);
    std::fclose(out);
  }
  return 0;
}
