// kade-mkdb [--force] [--] DESCRIPTION DIR: builds an Opus installation from
// a JSON description: the parameter file, FILESBBS.ADX, SYSFILE.DAT,
// FILESBBS.DAT, and the files that the records name, below DIR, which stands
// for the root of the installation's drive. The whole description is read and
// checked, and every place it writes is checked on disk, before the first
// byte is written. The form of the description is given in docs/kade-mkdb.1.in.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/fat_time.h"
#include "platform/linux/linux_signals.h"
#include "platform/version.h"
#include "tools/database_writer.h"

namespace {

using Json = nlohmann::json;

// The --version line.
std::string versionLine() {
  return std::string("kade-mkdb (kade) ") + kProgramVersion + "\n";
}
const char kUsage[] =
    "Usage: kade-mkdb [--force] [--] DESCRIPTION DIR\n"
    "Builds the Opus installation that the JSON file DESCRIPTION describes in DIR,\n"
    "which stands for the root of its drive (see kade-mkdb(1)). Nothing is written\n"
    "unless the whole description is sound.\n"
    "\n"
    "  --force    write over files that already exist\n"
    "  --help, -h print this text and exit\n"
    "  --version  print the version and exit\n";

const int kExitBuilt = 0;
const int kExitBadDescription = 1;  // also a wrong command line
const int kExitCannotWrite = 2;

// A download file carries its name, line after line, in its first bytes up to
// this many; a larger one is left sparse beyond them.
const uint32_t kNamedBytes = 65536;

// A fault in the description.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A place on disk that cannot be written.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// text as a JSON string, the way the description spells it.
std::string asWritten(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Reading values.

// Refuses a value that is not an object, or an object with a key outside known.
void checkObject(const Json& value, const std::string& what,
                 std::initializer_list<const char*> known) {
  if (!value.is_object()) throw DescriptionError(what + " must be a JSON object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool found = false;
    for (const char* key : known) found = found || it.key() == key;
    if (found) continue;
    std::string message = asWritten(it.key());
    message += " is not a key of ";
    message += what;
    const char* separator = " (";
    for (const char* key : known) {
      message += separator;
      message += key;
      separator = ", ";
    }
    throw DescriptionError(message + ")");
  }
}

template <typename T>
T integer(const Json& object, const char* key, T fallback, uint64_t largest) {
  if (!object.contains(key)) return fallback;
  const Json& value = object.at(key);
  if (!value.is_number_unsigned() || value.get<uint64_t>() > largest) {
    throw DescriptionError(std::string("\"") + key + "\" must be a whole number from 0 to " +
                           std::to_string(largest));
  }
  return static_cast<T>(value.get<uint64_t>());
}

std::string text(const Json& object, const char* key, const std::string& fallback = "") {
  if (!object.contains(key)) return fallback;
  const Json& value = object.at(key);
  if (!value.is_string()) throw DescriptionError(std::string("\"") + key + "\" must be a text");
  return value.get<std::string>();
}

// "1993-02-01" as the packed FAT date.
uint16_t fatDate(const std::string& date) {
  uint16_t packed = 0;
  FatTextRead read = date.find('\0') == std::string::npos ? parseFatDate(date.c_str(), &packed)
                                                          : kFatTextMalformed;
  if (read == kFatTextMalformed) {
    throw DescriptionError("a date must be YYYY-MM-DD from 1980 to 2107: " + asWritten(date));
  }
  if (read != kFatTextRead) throw DescriptionError("there is no such day: " + asWritten(date));
  return packed;
}

// "13:45:30" as the packed FAT time, which holds the seconds in steps of two.
uint16_t fatTime(const std::string& time) {
  uint16_t packed = 0;
  FatTextRead read = time.find('\0') == std::string::npos ? parseFatTime(time.c_str(), &packed)
                                                          : kFatTextMalformed;
  if (read == kFatTextMalformed) {
    throw DescriptionError("a time must be HH:MM:SS from 00:00:00 to 23:59:58: " + asWritten(time));
  }
  if (read != kFatTextRead) {
    throw DescriptionError(
        "a time's seconds must be even, the formats hold them in steps of two: " + asWritten(time));
  }
  return packed;
}

uint16_t flagBits(const Json& record) {
  static const std::map<std::string, uint16_t> kWords = {{"skip", dbwriter::kRecSkip},
                                                         {"missing", dbwriter::kRecMissing},
                                                         {"exempt", dbwriter::kRecExempt},
                                                         {"deleted", dbwriter::kRecDeleted}};
  uint16_t bits = 0;
  if (!record.contains("flags")) return bits;
  const Json& flags = record.at("flags");
  if (!flags.is_array()) throw DescriptionError("\"flags\" must be a list of words");
  for (const Json& word : flags) {
    auto found = word.is_string() ? kWords.find(word.get<std::string>()) : kWords.end();
    if (found == kWords.end()) {
      throw DescriptionError("a flag is one of skip, missing, exempt, deleted: " + word.dump());
    }
    bits = static_cast<uint16_t>(bits | found->second);
  }
  return bits;
}

// ---- Names and paths in the installation's spelling.

// Why name is not a DOS 8.3 name; empty when it is one.
std::string dosNameFault(const std::string& name) {
  if (name.empty()) return "it is empty";
  size_t dots = 0;
  size_t dotAt = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || c == '/') return "it holds a path separator";
    if (c == '*' || c == '?') return "it holds a wildcard";
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
    if (strchr(" \"+,:;<=>[]|", c) != nullptr) {
      return std::string("it holds the character '") + static_cast<char>(c) + "'";
    }
    if (c == '.') {
      ++dots;
      dotAt = i;
    }
  }
  if (dots > 1) return "it has more than one dot";
  size_t base = dots == 0 ? name.size() : dotAt;
  if (base == 0) return "it has nothing before the dot";
  if (base > 8) return "it has more than 8 characters before the dot";
  if (dots == 1 && dotAt + 1 == name.size()) return "it has nothing after the dot";
  if (dots == 1 && name.size() - dotAt - 1 > 3)
    return "it has more than 3 characters after the dot";
  return "";
}

void checkDosName(const std::string& name) {
  std::string fault = dosNameFault(name);
  if (!fault.empty()) throw DescriptionError(asWritten(name) + " is not a DOS 8.3 name: " + fault);
}

// A path in the installation's spelling, read: "C:\FILES\A.ZIP" and
// "\FILES\A.ZIP" and "FILES\A.ZIP" all have the parts FILES and A.ZIP.
struct DosPath {
  std::string spelled;  // as the description gives it
  char drive = 0;       // upper case; 0 when the path names none
  std::vector<std::string> parts;
};

enum class PathKind { kDirectory, kFile };

// Reads a path; what names it in messages. A directory is empty (none) or
// ends with a separator; a file's path does not. Every part is a DOS 8.3
// name, which leaves out "." and "..".
DosPath dosPath(const std::string& spelled, PathKind kind, const std::string& what) {
  DosPath path;
  path.spelled = spelled;
  auto fault = [&](const std::string& why) {
    return DescriptionError(what + " " + asWritten(spelled) + " " + why);
  };
  if (spelled.size() > 255) throw fault("has more than 255 characters");
  std::string rest = spelled;
  if (rest.size() >= 2 && rest[1] == ':' && isalpha(static_cast<unsigned char>(rest[0]))) {
    path.drive = static_cast<char>(toupper(static_cast<unsigned char>(rest[0])));
    rest = rest.substr(2);
  }
  if (kind == PathKind::kDirectory && spelled.empty()) return path;
  if (rest.empty()) throw fault(kind == PathKind::kFile ? "names no file" : "must end with \\");
  bool endsWithSeparator = rest.back() == '\\' || rest.back() == '/';
  if (kind == PathKind::kDirectory && !endsWithSeparator) throw fault("must end with \\");
  if (kind == PathKind::kFile && endsWithSeparator) throw fault("names a directory, not a file");
  size_t at = (rest[0] == '\\' || rest[0] == '/') ? 1 : 0;
  while (at < rest.size()) {
    size_t end = rest.find_first_of("\\/", at);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(at, end - at);
    if (part.empty()) throw fault("has an empty part");
    if (part == "..") throw fault("has a \"..\" part, which would leave DIR");
    if (part == ".") throw fault("has a \".\" part");
    std::string why = dosNameFault(part);
    if (!why.empty()) {
      throw fault("has a part that is not a DOS 8.3 name, " + asWritten(part) + ": " + why);
    }
    path.parts.push_back(part);
    at = end + 1;
  }
  return path;
}

// The file name in the directory.
DosPath inDirectory(const DosPath& directory, const std::string& name) {
  DosPath path = directory;
  path.spelled += name;
  path.parts.push_back(name);
  return path;
}

// ---- What is written.

// One file below DIR.
struct Output {
  std::vector<std::string> parts;  // its place below DIR
  // A download file, made from its name and size; otherwise bytes.
  bool download = false;
  std::string name;
  uint32_t size = 0;
  dbwriter::Bytes bytes;
  // Its last write time, packed; the time of writing when not set.
  bool timed = false;
  uint16_t date = 0;
  uint16_t time = 0;
};

std::string upperCased(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The files of the installation, each at a place of its own: two files at
// one place, or a file where another is to be a directory, are refused, as
// the installation's drive would see them (ignoring case).
class Plan {
 public:
  explicit Plan(char drive) : drive_(drive) {}

  void add(const DosPath& path, Output output) {
    if (path.drive != 0 && path.drive != drive_) {
      throw DescriptionError("the path " + asWritten(path.spelled) + " is not on drive " + drive_ +
                             ":, the drive of the installation");
    }
    output.parts = path.parts;
    std::string place;
    for (size_t i = 0; i < path.parts.size(); ++i) {
      if (i > 0) place += '/';
      place += upperCased(path.parts[i]);
      auto file = files_.find(place);
      if (i + 1 < path.parts.size()) {
        if (file != files_.end()) {
          throw DescriptionError("the path " + asWritten(path.spelled) + " lies in the file " +
                                 asWritten(file->second) + ", which cannot be a directory too");
        }
        directories_.emplace(place, path.spelled);
        continue;
      }
      if (file != files_.end()) {
        throw DescriptionError("the paths " + asWritten(file->second) + " and " +
                               asWritten(path.spelled) + " name the same file on the drive");
      }
      auto directory = directories_.find(place);
      if (directory != directories_.end()) {
        throw DescriptionError("the path " + asWritten(path.spelled) +
                               " is a directory of the path " + asWritten(directory->second) +
                               ", which cannot be a file too");
      }
    }
    files_.emplace(place, path.spelled);
    outputs_.push_back(std::move(output));
  }

  const std::vector<Output>& outputs() const { return outputs_; }

 private:
  char drive_;
  std::vector<Output> outputs_;
  std::map<std::string, std::string> files_;        // upper-cased place: path
  std::map<std::string, std::string> directories_;  // of some file's path
};

Output databaseFile(dbwriter::Bytes bytes) {
  Output output;
  output.bytes = std::move(bytes);
  return output;
}

// A download file of size bytes with the given packed time, which a "file"
// object may change.
Output downloadFile(const Json* file, const std::string& name, uint32_t size, uint16_t date,
                    uint16_t time) {
  Output output;
  output.download = true;
  output.name = name;
  output.size = size;
  output.timed = true;
  output.date = date;
  output.time = time;
  if (file != nullptr) {
    output.size = integer<uint32_t>(*file, "size", size, 0xFFFFFFFFu);
    if (file->contains("date")) output.date = fatDate(text(*file, "date"));
    if (file->contains("time")) output.time = fatTime(text(*file, "time"));
  }
  return output;
}

// Runs read on the entry; a fault in it names the entry.
template <typename Read>
void inEntry(const char* list, size_t index, Read read) {
  try {
    read();
  } catch (const DescriptionError& error) {
    throw DescriptionError(std::string("\"") + list + "\" entry " + std::to_string(index + 1) +
                           ": " + error.what());
  }
}

// ---- The installation.

const char kDefaultDate[] = "1980-01-01";
const char kDefaultTime[] = "00:00:00";

struct AreaInfo {
  DosPath downloadPath;
  bool hasRecords = false;
  uint32_t firstRecordOffset = 0;
  int64_t explicitFirst = -1;
};

// The description as it is read: the files it makes so far, and what the
// later parts need of the earlier ones.
struct Planning {
  explicit Planning(char driveLetter) : files(driveLetter), drive(driveLetter) {}
  Plan files;
  char drive;
  DosPath databaseDir;
  std::vector<uint16_t> order;  // the areas in index order
  std::map<uint16_t, AreaInfo> areas;
  dbwriter::SysFile sysFile;
  dbwriter::FilesDat dat;
  std::map<uint16_t, uint32_t> lastOfRun;  // each area's latest record
  uint16_t previousArea = 0;
  bool anyRecord = false;
};

char planDrive(const Json& description) {
  std::string letterText = text(description, "drive", "C");
  if (letterText.size() != 1 || !isalpha(static_cast<unsigned char>(letterText[0]))) {
    throw DescriptionError("\"drive\" must be one letter");
  }
  return static_cast<char>(toupper(static_cast<unsigned char>(letterText[0])));
}

// The parameter file; it gives the database directory.
void planParameterFile(const Json& description, Planning* planning) {
  char drive = planning->drive;
  Plan& files = planning->files;
  DosPath& databaseDir = planning->databaseDir;
  const Json prmJson = description.value("prm", Json::object());
  checkObject(prmJson, "\"prm\"", {"version", "task", "database_dir", "task_dir", "path"});
  dbwriter::Prm prm;
  prm.version = integer<uint8_t>(prmJson, "version", 18, 255);
  prm.taskNumber = integer<uint8_t>(prmJson, "task", 0, 255);
  prm.databaseDir = text(prmJson, "database_dir", std::string(1, drive) + ":\\OPUS\\");
  databaseDir = dosPath(prm.databaseDir, PathKind::kDirectory, "\"database_dir\"");
  prm.taskDir = text(prmJson, "task_dir", prm.databaseDir);
  dosPath(prm.taskDir, PathKind::kDirectory, "\"task_dir\"");
  DosPath prmPath = prmJson.contains("path")
                        ? dosPath(text(prmJson, "path"), PathKind::kFile, "\"path\" of \"prm\"")
                        : inDirectory(databaseDir, "BBS.PRM");
  files.add(prmPath, databaseFile(dbwriter::prmBytes(prm)));
}

// The areas, in index order: SYSFILE.DAT.
void planAreas(const Json& description, Planning* planning) {
  std::vector<uint16_t>& order = planning->order;
  std::map<uint16_t, AreaInfo>& areas = planning->areas;
  dbwriter::SysFile& sysFile = planning->sysFile;
  if (!description.contains("areas") || !description.at("areas").is_array()) {
    throw DescriptionError("\"areas\" must be a list");
  }
  const Json& areaList = description.at("areas");
  for (size_t i = 0; i < areaList.size(); ++i) {
    inEntry("areas", i, [&] {
      const Json& area = areaList[i];
      checkObject(area, "an area",
                  {"number", "download_path", "download_priv", "first_string", "second_string",
                   "first_record_offset"});
      if (!area.contains("number")) throw DescriptionError("each area needs a \"number\"");
      uint16_t number = integer<uint16_t>(area, "number", 0, 0xFFFF);
      if (areas.count(number)) throw DescriptionError("area " + std::to_string(number) + " twice");
      dbwriter::AreaDefinition definition;
      definition.areaNumber = number;
      definition.downloadPriv = integer<uint8_t>(area, "download_priv", 0, 255);
      definition.first = text(area, "first_string");
      definition.second = text(area, "second_string");
      definition.downloadPath = text(area, "download_path");
      if (definition.first.size() > 255 || definition.second.size() > 255 ||
          definition.downloadPath.size() > 255) {
        throw DescriptionError("the texts of an area are at most 255 characters");
      }
      AreaInfo& info = areas[number];
      info.downloadPath = dosPath(definition.downloadPath, PathKind::kDirectory,
                                  "the download path of area " + std::to_string(number));
      if (area.contains("first_record_offset")) {
        info.explicitFirst = integer<uint32_t>(area, "first_record_offset", 0, 0xFFFFFFFFu);
      }
      sysFile.add(definition);
      order.push_back(number);
    });
  }
}

// One record of the description, at the end of FILESBBS.DAT, and its file.
void planRecord(const Json& record, Planning* planning) {
  Plan& files = planning->files;
  std::map<uint16_t, AreaInfo>& areas = planning->areas;
  dbwriter::FilesDat& dat = planning->dat;
  checkObject(record, "a record",
              {"area", "name", "size", "date", "time", "priv", "flags", "description", "path",
               "text3", "file"});
  if (!record.contains("area") || !record.contains("name")) {
    throw DescriptionError("each record needs an \"area\" and a \"name\"");
  }
  dbwriter::FileEntry entry;
  entry.areaNumber = integer<uint16_t>(record, "area", 0, 0xFFFF);
  auto area = areas.find(entry.areaNumber);
  if (area == areas.end()) {
    throw DescriptionError("the record names an area not in \"areas\": " +
                           std::to_string(entry.areaNumber));
  }
  entry.fileName = text(record, "name");
  checkDosName(entry.fileName);
  entry.downloadPriv = integer<uint8_t>(record, "priv", 0, 255);
  entry.fileSize = integer<uint32_t>(record, "size", 0, 0xFFFFFFFFu);
  entry.fileDate = fatDate(text(record, "date", kDefaultDate));
  entry.fileTime = fatTime(text(record, "time", kDefaultTime));
  entry.recordFlags = flagBits(record);
  entry.text1 = text(record, "description");
  entry.filePath = text(record, "path");
  entry.text3 = text(record, "text3");
  if (entry.text1.size() > 0xFFFF || entry.filePath.size() > 255 || entry.text3.size() > 255) {
    throw DescriptionError(
        "a record's description is at most 65535 characters, its path and "
        "text3 at most 255");
  }
  DosPath ownPath = dosPath(entry.filePath, PathKind::kDirectory, "the record's path");

  bool placed = false;
  const Json* fileObject = nullptr;
  if (record.contains("file")) {
    const Json& file = record.at("file");
    if (file.is_object()) {
      checkObject(file, "\"file\"", {"size", "date", "time"});
      fileObject = &file;
      placed = true;
    } else if (file.is_boolean()) {
      placed = file.get<bool>();
    } else {
      throw DescriptionError("\"file\" must be true, false or an object of size, date, time");
    }
  }
  if (placed) {
    const DosPath& directory = entry.filePath.empty() ? area->second.downloadPath : ownPath;
    if (directory.spelled.empty()) {
      throw DescriptionError("the record has a \"file\" but neither it nor area " +
                             std::to_string(entry.areaNumber) + " has a directory");
    }
    files.add(
        inDirectory(directory, entry.fileName),
        downloadFile(fileObject, entry.fileName, entry.fileSize, entry.fileDate, entry.fileTime));
  }

  uint32_t offset = dat.size();
  bool newRun = !planning->anyRecord || planning->previousArea != entry.areaNumber;
  if (newRun && area->second.hasRecords) {
    dat.setContinuation(planning->lastOfRun.at(entry.areaNumber), offset);
  }
  dat.add(entry);
  if (!area->second.hasRecords) area->second.firstRecordOffset = offset;
  area->second.hasRecords = true;
  planning->lastOfRun[entry.areaNumber] = offset;
  planning->previousArea = entry.areaNumber;
  planning->anyRecord = true;
}

// The records, in file order. Each run of an area's records after the first
// is reached through the continuation offset of the last record of the run
// before it.
void planRecords(const Json& description, Planning* planning) {
  const Json records = description.value("records", Json::array());
  if (!records.is_array()) throw DescriptionError("\"records\" must be a list");
  for (size_t i = 0; i < records.size(); ++i) {
    inEntry("records", i, [&] { planRecord(records[i], planning); });
  }
}

// The area index, and the three database files.
void planDatabaseFiles(const Json& description, Planning* planning) {
  Plan& files = planning->files;
  const DosPath& databaseDir = planning->databaseDir;
  const dbwriter::FilesDat& dat = planning->dat;
  std::string layout = text(description, "index_layout", "new");
  if (layout != "new" && layout != "old") {
    throw DescriptionError("\"index_layout\" is \"new\" or \"old\"");
  }
  dbwriter::AreaIndex index(layout == "new" ? dbwriter::AdxLayout::kNew
                                            : dbwriter::AdxLayout::kOld);
  for (uint16_t number : planning->order) {
    const AreaInfo& info = planning->areas.at(number);
    uint32_t first = info.explicitFirst >= 0 ? static_cast<uint32_t>(info.explicitFirst)
                     : info.hasRecords       ? info.firstRecordOffset
                                             : dat.size();
    index.add(number, first);
  }
  files.add(inDirectory(databaseDir, "FILESBBS.ADX"), databaseFile(index.bytes()));
  files.add(inDirectory(databaseDir, "SYSFILE.DAT"), databaseFile(planning->sysFile.bytes()));
  files.add(inDirectory(databaseDir, "FILESBBS.DAT"), databaseFile(dat.bytes()));
}

// Further files on disk.
void planFurtherFiles(const Json& description, Planning* planning) {
  Plan& files = planning->files;
  const Json further = description.value("files", Json::array());
  if (!further.is_array()) throw DescriptionError("\"files\" must be a list");
  for (size_t i = 0; i < further.size(); ++i) {
    inEntry("files", i, [&] {
      const Json& file = further[i];
      checkObject(file, "an entry of \"files\"", {"path", "size", "date", "time"});
      if (!file.contains("path"))
        throw DescriptionError("each entry of \"files\" needs a \"path\"");
      DosPath path = dosPath(text(file, "path"), PathKind::kFile, "the path");
      files.add(path, downloadFile(&file, path.parts.back(), 0, fatDate(kDefaultDate),
                                   fatTime(kDefaultTime)));
    });
  }
}

// Reads the whole description into the files it makes, or refuses it.
Plan plan(const Json& description) {
  checkObject(description, "the description",
              {"drive", "prm", "index_layout", "areas", "records", "files"});
  Planning planning(planDrive(description));
  planParameterFile(description, &planning);
  planAreas(description, &planning);
  planRecords(description, &planning);
  planDatabaseFiles(description, &planning);
  planFurtherFiles(description, &planning);
  return planning.files;
}

// ---- Places on disk.

// The host path of the first count parts of output below root (which ends
// with "/").
std::string hostPath(const std::string& root, const std::vector<std::string>& parts, size_t count) {
  std::string path = root;
  for (size_t i = 0; i < count; ++i) path += (i > 0 ? "/" : "") + parts[i];
  return path;
}

// Whether the resolved path lies in the resolved directory.
bool inside(const std::string& path, const std::string& directory) {
  if (directory == "/") return true;
  return path == directory || path.compare(0, directory.size() + 1, directory + "/") == 0;
}

// The deepest directory of path that exists, for a path that does not.
std::string existingAncestor(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    path = cut == 0 ? "/" : path.substr(0, cut);
    struct stat st;
    if (path == "/" || lstat(path.c_str(), &st) == 0) return path;
  }
}

void checkWritableDirectory(const std::string& directory) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw WriteError(directory + " is not a directory");
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    throw WriteError("cannot write in " + directory + ": " + strerror(errno));
  }
}

// Checks that output can be made below root (ending with "/"), whose resolved
// path is rootReal: what already lies on its way must be directories inside
// DIR, and the file itself must not exist unless force is given.
void checkPlace(const std::string& root, const std::string& rootReal, const Output& output,
                bool force) {
  std::string directory = root;
  for (size_t i = 0; i < output.parts.size(); ++i) {
    bool last = i + 1 == output.parts.size();
    std::string path = hostPath(root, output.parts, i + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) throw WriteError("cannot reach " + path + ": " + strerror(errno));
      checkWritableDirectory(directory);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      char* resolved = realpath(path.c_str(), nullptr);
      if (resolved == nullptr) throw WriteError(path + " is a link that leads nowhere");
      bool within = inside(resolved, rootReal);
      free(resolved);
      if (!within) {
        std::string message = path;
        message += " is a link that leads out of ";
        throw WriteError(message + root);
      }
      if (stat(path.c_str(), &st) != 0) throw WriteError("cannot reach " + path);
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) throw WriteError(path + " is in the way: it is not a directory");
      directory = path;
      continue;
    }
    if (S_ISDIR(st.st_mode)) throw WriteError(path + " is a directory");
    if (!force) throw WriteError(path + " already exists; --force writes over it");
    if (access(path.c_str(), W_OK) != 0) {
      throw WriteError("cannot write " + path + ": " + strerror(errno));
    }
  }
}

// Checks every place of the plan below DIR before anything is written.
void checkPlaces(const std::string& root, const Plan& files, bool force) {
  std::string dir = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    checkWritableDirectory(existingAncestor(dir));
    return;  // DIR is still to be made: nothing lies in it yet
  }
  if (stat(dir.c_str(), &st) != 0) throw WriteError("cannot reach " + dir + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw WriteError(dir + " is not a directory");
  char* resolved = realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) throw WriteError("cannot reach " + dir + ": " + strerror(errno));
  std::string rootReal = resolved;
  free(resolved);
  for (const Output& output : files.outputs()) checkPlace(root, rootReal, output, force);
}

// ---- Writing.

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw WriteError("cannot make the directory " + path + ": " + strerror(errno));
  }
}

void makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') makeDirectory(path.substr(0, at));
  }
}

bool writeBytes(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// A download file: its name, line after line, over the first bytes, and the
// rest of its length left as a hole.
bool writeDownload(int fd, const Output& output) {
  std::string line = "Sample file " + output.name + "\n";
  dbwriter::Bytes named(output.size < kNamedBytes ? output.size : kNamedBytes);
  for (size_t i = 0; i < named.size(); ++i) named[i] = static_cast<uint8_t>(line[i % line.size()]);
  if (!writeBytes(fd, named.data(), named.size())) return false;
  return output.size <= named.size() || ftruncate(fd, static_cast<off_t>(output.size)) == 0;
}

// Sets the last write of path to the packed date and time, read as UTC.
void setWriteTime(const std::string& path, uint16_t date, uint16_t time) {
  CivilTime t = unpackFat(date, time);
  struct timeval times[2];
  int64_t seconds = (t.hour * 60 + t.minute) * 60 + t.second;
  times[0].tv_sec = times[1].tv_sec =
      static_cast<time_t>(daysFromCivil(t.year, t.month, t.day) * 86400 + seconds);
  times[0].tv_usec = times[1].tv_usec = 0;
  if (utimes(path.c_str(), times) != 0) {
    throw WriteError("cannot set the time of " + path + ": " + strerror(errno));
  }
}

void writeAll(const std::string& root, const Plan& files, bool force) {
  makeDirectories(root.substr(0, root.size() - 1));
  for (const Output& output : files.outputs()) {
    for (size_t count = 1; count < output.parts.size(); ++count) {
      makeDirectory(hostPath(root, output.parts, count));
    }
    std::string path = hostPath(root, output.parts, output.parts.size());
    // A file that is there already is replaced, never written into: another
    // name of it (a hard link from outside DIR) keeps what it holds. A
    // symbolic link (within DIR) has the file it leads to replaced.
    std::string target = path;
    struct stat st;
    bool replace = force && lstat(path.c_str(), &st) == 0;
    if (replace && S_ISLNK(st.st_mode)) {
      char* resolved = realpath(path.c_str(), nullptr);
      if (resolved == nullptr) throw WriteError("cannot reach " + path + ": " + strerror(errno));
      target = resolved;
      free(resolved);
    }
    std::string written = replace ? target + ".kade-mkdb-XXXXXX" : path;
    int fd = replace ? mkstemp(&written[0])
                     : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw WriteError("cannot write " + path + ": " + strerror(errno));
    if (replace) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    bool done = output.download ? writeDownload(fd, output)
                                : writeBytes(fd, output.bytes.data(), output.bytes.size());
    int fault = errno;
    if (close(fd) != 0 && done) {
      done = false;
      fault = errno;
    }
    if (done && replace && rename(written.c_str(), target.c_str()) != 0) {
      done = false;
      fault = errno;
    }
    if (!done) {
      if (replace) unlink(written.c_str());
      throw WriteError("cannot write " + path + ": " + strerror(fault));
    }
    if (output.timed) setWriteTime(target, output.date, output.time);
  }
}

// Reads the description from the file at path; a key given twice in one
// object is refused.
Json readDescription(const std::string& path) {
  std::string content;
  FILE* file = fopen(path.c_str(), "rb");
  int fault = errno;
  if (file != nullptr) {
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, count);
    fault = ferror(file) != 0 ? errno : 0;
    fclose(file);
  }
  if (file == nullptr || fault != 0) {
    throw DescriptionError(std::string("cannot read it: ") + strerror(fault));
  }
  std::vector<std::set<std::string>> keys;
  return Json::parse(content, [&keys](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end) keys.pop_back();
    if (event == Json::parse_event_t::key &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      throw DescriptionError("the key " + asWritten(parsed.get<std::string>()) +
                             " is given twice in one object");
    }
    return true;
  });
}

int usageFault(const std::string& fault) {
  fprintf(stderr, "kade-mkdb: %s\n%s", fault.c_str(), kUsage);
  return kExitBadDescription;
}

int printOut(const char* text) {
  fputs(text, stdout);
  if (fflush(stdout) != 0) {
    fprintf(stderr, "kade-mkdb: cannot write to standard output: %s\n", strerror(errno));
    return kExitCannotWrite;
  }
  return kExitBuilt;
}

}  // namespace

int main(int argc, char** argv) {
  ignoreWriteSignals();
  bool force = false;
  bool options = true;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      return printOut(kUsage);
    } else if (options && arg == "--version") {
      return printOut(versionLine().c_str());
    } else if (options && arg == "--force") {
      force = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usageFault("unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    return usageFault(operands.size() < 2 ? "a DESCRIPTION and a DIR are needed"
                                          : "too many arguments");
  }
  const std::string& descriptionPath = operands[0];
  if (operands[1].empty()) return usageFault("DIR is empty");
  std::string root = operands[1];
  if (root.back() != '/') root += '/';

  try {
    Json description = readDescription(descriptionPath);
    Plan files = plan(description);
    checkPlaces(root, files, force);
    writeAll(root, files, force);
  } catch (const Json::exception& error) {
    fprintf(stderr, "kade-mkdb: %s: %s\n", descriptionPath.c_str(), error.what());
    return kExitBadDescription;
  } catch (const DescriptionError& error) {
    fprintf(stderr, "kade-mkdb: %s: %s\n", descriptionPath.c_str(), error.what());
    return kExitBadDescription;
  } catch (const WriteError& error) {
    fprintf(stderr, "kade-mkdb: %s\n", error.what());
    return kExitCannotWrite;
  }
  return kExitBuilt;
}
