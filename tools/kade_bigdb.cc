// kade-bigdb: writes a large Opus files database for benchmarks, through the
// same record builders the tests use, and where asked the files on disk.
//
//   kade-bigdb --out DIR --areas N --records N [options]
//
// The records are spread evenly over areas 1..N. Every record has a text1
// description of 24 to 119 characters, one in four a text3 as well, and one
// in --own-path an own directory (its area's); one area in --grown grew
// later: the last fifth of its records lies at the end of the file, reached
// through the continuation offset of the record before.
//
// Options:
//   --missing          every record is marked missing
//   --files ROOT       the download directories are ROOT/D000/ .. and every
//                      record's file exists there, empty, with its own time
//   --dirs N           the number of download directories (default 1)
//   --lower            files on disk under lower-case names (records: upper)
//   --no-files         the directories exist but the records' files do not
//   --extra N          N unrelated files in every download directory
//   --grown N          one area in N grew later (default 10; 0: none)
//   --own-path N       one record in N has its own directory (default 50)
//   --paths FILE       the on-disk path of every record's file, one a line,
//                      in the order the scan meets the records
//   --offsets FILE     the offset of every record, 32-bit little-endian
//                      words, in the order the scan meets the records
//   --files-dir TEXT   the directory ROOT of --files as SYSFILE.DAT and the
//                      records spell it (default ROOT/; C:\FILES\ gives
//                      C:\FILES\D000\ and so on, for kade.exe on drive C)
//   --prm-dir TEXT     the database directory as BBS.PRM spells it (default
//                      DIR/; C:\DB\ with KADE_DRIVE_C set keeps the upper-
//                      cased spelling that the program reads the same)
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fat_time.h"
#include "tools/database_writer.h"

namespace {

struct Options {
  std::string out;
  uint32_t areas = 0;
  uint32_t records = 0;
  bool missing = false;
  std::string filesRoot;
  uint32_t dirs = 1;
  bool lower = false;
  bool noFiles = false;
  uint32_t extra = 0;
  uint32_t grown = 10;
  uint32_t ownPath = 50;
  std::string pathsFile;
  std::string offsetsFile;
  std::string filesDir;
  std::string prmDir;
};

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "kade-bigdb: %s\n", why);
  fprintf(stderr,
          "usage: kade-bigdb --out DIR --areas N --records N [--missing] [--files ROOT]\n"
          "       [--dirs N] [--lower] [--no-files] [--extra N] [--grown N] [--own-path N]\n"
          "       [--paths FILE] [--offsets FILE] [--files-dir TEXT] [--prm-dir TEXT]\n");
  exit(2);
}

uint32_t number(const char* text) {
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value > 0xFFFFFFFFul) usage("not a number");
  return static_cast<uint32_t>(value);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("an option lacks its value");
      return argv[++i];
    };
    if (a == "--out") {
      o.out = value();
    } else if (a == "--areas") {
      o.areas = number(value());
    } else if (a == "--records") {
      o.records = number(value());
    } else if (a == "--missing") {
      o.missing = true;
    } else if (a == "--files") {
      o.filesRoot = value();
    } else if (a == "--dirs") {
      o.dirs = number(value());
    } else if (a == "--lower") {
      o.lower = true;
    } else if (a == "--no-files") {
      o.noFiles = true;
    } else if (a == "--extra") {
      o.extra = number(value());
    } else if (a == "--grown") {
      o.grown = number(value());
    } else if (a == "--own-path") {
      o.ownPath = number(value());
    } else if (a == "--paths") {
      o.pathsFile = value();
    } else if (a == "--offsets") {
      o.offsetsFile = value();
    } else if (a == "--files-dir") {
      o.filesDir = value();
    } else if (a == "--prm-dir") {
      o.prmDir = value();
    } else {
      usage("unknown option");
    }
  }
  if (o.out.empty() || o.areas == 0 || o.areas > 65000 || o.records < o.areas || o.dirs == 0) {
    usage("--out, --areas (1 to 65000) and --records (at least one per area) are needed");
  }
  if (!o.filesDir.empty() && o.filesRoot.empty()) usage("--files-dir needs --files");
  return o;
}

// A small fixed generator, so that every run writes the same bytes.
uint32_t nextRandom() {
  static uint32_t state = 2463534242u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

const char* const kWords[] = {"archive", "utility", "the",   "for",    "DOS",   "OS/2",  "files",
                              "new",     "version", "with",  "source", "game",  "text",  "board",
                              "editor",  "fast",    "small", "list",   "index", "nodes", "door"};

std::string words(size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[nextRandom() % (sizeof kWords / sizeof kWords[0])];
  }
  text.resize(length);
  return text;
}

std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    perror(path.c_str());
    exit(1);
  }
}

void makeEmptyFile(const std::string& path, time_t modified) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    exit(1);
  }
  struct timespec times[2] = {{modified, 0}, {modified, 0}};
  futimens(fd, times);
  close(fd);
}

struct Record {
  dbwriter::FileEntry entry;
  std::string diskPath;
};

// The records of an area that grew later, and the record that leads to them.
struct GrownPart {
  uint32_t area;
  uint32_t linkFrom;
  std::vector<Record> records;
};

// The download directories, made with their extra files when the records'
// files are made too.
std::vector<std::string> makeDirectories(const Options& o) {
  bool withDirs = !o.filesRoot.empty();
  if (withDirs) makeDirectory(o.filesRoot);
  std::vector<std::string> dirs;
  for (uint32_t d = 0; d < o.dirs; ++d) {
    char name[16];
    snprintf(name, sizeof name, "D%03u", d);
    dirs.push_back(withDirs ? o.filesRoot + "/" + name + "/"
                            : "/nonexistent/" + std::string(name) + "/");
    if (!withDirs) continue;
    makeDirectory(o.filesRoot + "/" + name);
    for (uint32_t x = 0; x < o.extra; ++x) {
      char extra[24];
      snprintf(extra, sizeof extra, "x%06u.dat", x);
      makeEmptyFile(dirs.back() + extra, 978307200);
    }
  }
  return dirs;
}

// The database as it is built.
struct Database {
  explicit Database(uint32_t areas) : order(areas), pathsByArea(areas) {}
  dbwriter::FilesDat dat;
  dbwriter::AreaIndex index{dbwriter::AdxLayout::kNew};
  dbwriter::SysFile sys;
  std::vector<std::vector<uint32_t>> order;  // record offsets per area, in scan order
  std::vector<GrownPart> later;
  std::vector<std::vector<std::string>> pathsByArea;
  uint32_t serial = 0;
};

// The download directory dir (as made below --files) as the database spells
// it.
std::string spelledDirectory(const Options& o, const std::string& dir) {
  if (o.filesDir.empty()) return dir;
  char separator = o.filesDir.back() == '/' ? '/' : '\\';
  std::string spelled = o.filesDir;
  if (spelled.back() != '/' && spelled.back() != '\\') spelled += separator;
  for (char c : dir.substr(o.filesRoot.size() + 1)) spelled += c == '/' ? separator : c;
  return spelled;
}

// The records of one area, each with its file when the files are made.
std::vector<Record> makeRecords(const Options& o, uint16_t areaNumber, uint32_t count,
                                const std::string& dir, Database* db) {
  const time_t base = 946684800;  // 2000-01-01
  bool withFiles = !o.filesRoot.empty() && !o.noFiles;
  std::vector<Record> records;
  for (uint32_t r = 0; r < count; ++r, ++db->serial) {
    uint32_t serial = db->serial;
    Record rec;
    char name[16];
    snprintf(name, sizeof name, "F%07u.ZIP", serial);
    rec.entry.areaNumber = areaNumber;
    rec.entry.fileName = name;
    rec.entry.downloadPriv = 10;
    rec.entry.fileSize = nextRandom() % 2000000;
    rec.entry.fileDate = packFatDate(2000, 1, 1);
    rec.entry.recordFlags = o.missing ? dbwriter::kRecMissing : 0;
    rec.entry.text1 = words(24 + nextRandom() % 96);
    if (nextRandom() % 4 == 0) rec.entry.text3 = "Uploaded by " + words(8 + nextRandom() % 24);
    if (o.ownPath != 0 && serial % o.ownPath == o.ownPath - 1) {
      rec.entry.filePath = spelledDirectory(o, dir);
    }
    rec.diskPath = dir + (o.lower ? lowerCased(name) : name);
    if (withFiles) makeEmptyFile(rec.diskPath, base + static_cast<time_t>(serial) * 60);
    records.push_back(rec);
  }
  return records;
}

// Area a: its definition, and its records in the file, but for the part of
// a grown area that comes at the end.
void addArea(const Options& o, uint32_t a, const std::string& dir, Database* db) {
  uint16_t areaNumber = static_cast<uint16_t>(a + 1);
  uint32_t count = o.records / o.areas + (a < o.records % o.areas ? 1 : 0);
  std::vector<Record> records = makeRecords(o, areaNumber, count, dir, db);
  bool grew = o.grown != 0 && a % o.grown == o.grown - 1 && count >= 5;
  size_t keep = grew ? records.size() - records.size() / 5 : records.size();
  uint32_t last = 0;
  for (size_t r = 0; r < keep; ++r) {
    last = db->dat.add(records[r].entry);
    db->order[a].push_back(last);
    db->pathsByArea[a].push_back(records[r].diskPath);
    if (r == 0) db->index.add(areaNumber, last);
  }
  if (grew) {
    db->later.push_back({a, last, std::vector<Record>(records.begin() + keep, records.end())});
  }
  dbwriter::AreaDefinition definition;
  definition.areaNumber = areaNumber;
  definition.downloadPriv = 10;
  definition.first = "Area " + std::to_string(areaNumber);
  definition.second = words(20);
  definition.downloadPath = spelledDirectory(o, dir);
  db->sys.add(definition);
}

// The later parts of the grown areas, each reached through a continuation.
void addGrownParts(Database* db) {
  for (const GrownPart& part : db->later) {
    for (size_t r = 0; r < part.records.size(); ++r) {
      uint32_t at = db->dat.add(part.records[r].entry);
      if (r == 0) db->dat.setContinuation(part.linkFrom, at);
      db->order[part.area].push_back(at);
      db->pathsByArea[part.area].push_back(part.records[r].diskPath);
    }
  }
}

// The four database files below dir (which ends with "/"), and the lists of
// paths and offsets that the options ask for.
void writeDatabase(const Options& o, const std::string& dir, const Database& db) {
  dbwriter::Prm prm;
  prm.databaseDir = o.prmDir.empty() ? dir : o.prmDir;
  prm.taskDir = prm.databaseDir;
  dbwriter::writeFile(dir + "BBS.PRM", dbwriter::prmBytes(prm));
  dbwriter::writeFile(dir + "FILESBBS.ADX", db.index.bytes());
  dbwriter::writeFile(dir + "SYSFILE.DAT", db.sys.bytes());
  dbwriter::writeFile(dir + "FILESBBS.DAT", db.dat.bytes());

  if (!o.pathsFile.empty()) {
    FILE* f = fopen(o.pathsFile.c_str(), "w");
    if (f == nullptr) usage("cannot write the paths file");
    for (const auto& paths : db.pathsByArea) {
      for (const std::string& path : paths) fprintf(f, "%s\n", path.c_str());
    }
    fclose(f);
  }
  if (!o.offsetsFile.empty()) {
    dbwriter::Bytes offsets;
    for (const auto& area : db.order) {
      for (uint32_t offset : area) dbwriter::put32(&offsets, offsets.size(), offset);
    }
    dbwriter::writeFile(o.offsetsFile, offsets);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  makeDirectory(o.out);
  std::vector<std::string> dirs = makeDirectories(o);
  Database db(o.areas);
  for (uint32_t a = 0; a < o.areas; ++a) addArea(o, a, dirs[a % o.dirs], &db);
  addGrownParts(&db);
  writeDatabase(o, o.out + "/", db);
  printf("%s: %u areas, %u records, FILESBBS.DAT %u bytes\n", o.out.c_str(), o.areas, o.records,
         db.dat.size());
  return 0;
}
