// kade-mkdb DESCRIPTION DIR: builds an Opus installation from a JSON
// description: the parameter file, FILESBBS.ADX, SYSFILE.DAT, FILESBBS.DAT,
// and the files that the records name, below DIR, which stands for the root
// of the installation's drive. The form of the description is given in
// docs/kade-mkdb.1.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fixture_builder.h"

namespace {

using Json = nlohmann::json;

const int kExitBuilt = 0;
const int kExitBadDescription = 1;
const int kExitCannotWrite = 2;

// A fault in the description.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A file or directory that cannot be made.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- Reading values.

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
  unsigned year = 0, month = 0, day = 0;
  char end = 0;
  if (date.empty()) return 0;
  if (sscanf(date.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &end) != 3 || year < 1980 ||
      year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) {
    throw DescriptionError("a date must be YYYY-MM-DD from 1980 to 2107: \"" + date + "\"");
  }
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// "13:45:30" as the packed FAT time (seconds in steps of two).
uint16_t fatTime(const std::string& time) {
  unsigned hours = 0, minutes = 0, seconds = 0;
  char end = 0;
  if (time.empty()) return 0;
  if (sscanf(time.c_str(), "%2u:%2u:%2u%c", &hours, &minutes, &seconds, &end) != 3 || hours > 23 ||
      minutes > 59 || seconds > 59) {
    throw DescriptionError("a time must be HH:MM:SS: \"" + time + "\"");
  }
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

uint16_t flagBits(const Json& record) {
  static const std::map<std::string, uint16_t> kWords = {{"skip", fixture::kRecSkip},
                                                         {"missing", fixture::kRecMissing},
                                                         {"exempt", fixture::kRecExempt},
                                                         {"deleted", fixture::kRecDeleted}};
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

// ---- Paths of the installation below DIR.

class Drive {
 public:
  Drive(const std::string& root, char letter) : root_(root), letter_(letter) {}

  // The host path of a path in the installation's spelling: "C:\FILES\A.ZIP"
  // or "\FILES\A.ZIP" or "FILES\A.ZIP" all lie at DIR/FILES/A.ZIP.
  std::string hostPath(const std::string& path) const {
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
      if (toupper(static_cast<unsigned char>(rest[0])) != letter_) {
        throw DescriptionError("the path " + path + " is not on drive " + letter_ + ":");
      }
      rest = rest.substr(2);
    }
    std::string host = root_;
    for (char c : rest) {
      char piece = (c == '\\') ? '/' : c;
      if (piece == '/' && !host.empty() && host.back() == '/') continue;
      host += piece;
    }
    return host;
  }

 private:
  std::string root_;  // ends with "/"
  char letter_;
};

void makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      throw WriteError("cannot make the directory " + part);
    }
  }
}

void writeHostFile(const std::string& path, const fixture::Bytes& bytes) {
  size_t cut = path.rfind('/');
  if (cut != std::string::npos && cut > 0) makeDirectories(path.substr(0, cut));
  try {
    fixture::writeFile(path, bytes);
  } catch (const std::runtime_error&) {
    throw WriteError("cannot write " + path);
  }
}

// Sets the last write of path to the packed date and time, read as UTC.
void setWriteTime(const std::string& path, uint16_t date, uint16_t time) {
  struct tm parts = {};
  parts.tm_year = 80 + (date >> 9);
  parts.tm_mon = ((date >> 5) & 0xF) - 1;
  parts.tm_mday = date & 0x1F;
  parts.tm_hour = time >> 11;
  parts.tm_min = (time >> 5) & 0x3F;
  parts.tm_sec = (time & 0x1F) * 2;
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = timegm(&parts);
  times[0].tv_usec = times[1].tv_usec = 0;
  if (utimes(path.c_str(), times) != 0) throw WriteError("cannot set the time of " + path);
}

// A download file of size bytes: its name repeated, one line after another.
fixture::Bytes fileContent(const std::string& name, uint32_t size) {
  std::string line = "Sample file " + name + "\n";
  fixture::Bytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size)
    bytes.push_back(static_cast<uint8_t>(line[bytes.size() % line.size()]));
  return bytes;
}

// A file on disk: "file" of a record, or an entry of "files".
void placeFile(const Drive& drive, const std::string& path, const Json& file, uint32_t size,
               uint16_t date, uint16_t time) {
  if (file.is_object()) {
    size = integer<uint32_t>(file, "size", size, 0xFFFFFFFFu);
    if (file.contains("date")) date = fatDate(text(file, "date"));
    if (file.contains("time")) time = fatTime(text(file, "time"));
  }
  std::string host = drive.hostPath(path);
  writeHostFile(host, fileContent(path.substr(path.find_last_of("\\/:") + 1), size));
  setWriteTime(host, date, time);
}

// ---- The installation.

struct AreaInfo {
  std::string downloadPath;
  bool hasRecords = false;
  uint32_t firstRecordOffset = 0;
  int64_t explicitFirst = -1;
};

void build(const Json& description, const std::string& dirArgument) {
  if (!description.is_object()) throw DescriptionError("the description must be a JSON object");
  std::string root = dirArgument.empty() ? "./" : dirArgument;
  if (root.back() != '/') root += '/';
  std::string letterText = text(description, "drive", "C");
  if (letterText.size() != 1 || !isalpha(static_cast<unsigned char>(letterText[0]))) {
    throw DescriptionError("\"drive\" must be one letter");
  }
  Drive drive(root, static_cast<char>(toupper(static_cast<unsigned char>(letterText[0]))));

  // The parameter file.
  const Json prmJson = description.value("prm", Json::object());
  fixture::Prm prm;
  prm.version = integer<uint8_t>(prmJson, "version", 18, 255);
  prm.taskNumber = integer<uint8_t>(prmJson, "task", 0, 255);
  prm.databaseDir = text(prmJson, "database_dir", std::string(1, letterText[0]) + ":\\OPUS\\");
  prm.taskDir = text(prmJson, "task_dir", prm.databaseDir);
  std::string prmPath = text(prmJson, "path", prm.databaseDir + "BBS.PRM");
  writeHostFile(drive.hostPath(prmPath), fixture::prmBytes(prm));

  // The areas, in index order.
  if (!description.contains("areas") || !description.at("areas").is_array()) {
    throw DescriptionError("\"areas\" must be a list");
  }
  std::vector<uint16_t> order;
  std::map<uint16_t, AreaInfo> areas;
  fixture::SysFile sysFile;
  for (const Json& area : description.at("areas")) {
    if (!area.is_object() || !area.contains("number")) {
      throw DescriptionError("each area needs a \"number\"");
    }
    uint16_t number = integer<uint16_t>(area, "number", 0, 0xFFFF);
    if (areas.count(number)) throw DescriptionError("area " + std::to_string(number) + " twice");
    fixture::AreaDefinition definition;
    definition.areaNumber = number;
    definition.downloadPriv = integer<uint8_t>(area, "download_priv", 0, 255);
    definition.first = text(area, "first_string");
    definition.second = text(area, "second_string");
    definition.downloadPath = text(area, "download_path");
    if (definition.first.size() > 255 || definition.second.size() > 255 ||
        definition.downloadPath.size() > 255) {
      throw DescriptionError("the texts of an area are at most 255 characters");
    }
    sysFile.add(definition);
    order.push_back(number);
    areas[number].downloadPath = definition.downloadPath;
    if (area.contains("first_record_offset")) {
      areas[number].explicitFirst = integer<uint32_t>(area, "first_record_offset", 0, 0xFFFFFFFFu);
    }
  }

  // The records, in file order. Each run of an area's records after the
  // first is reached through the continuation offset of the last record of
  // the run before it.
  fixture::FilesDat dat;
  std::map<uint16_t, uint32_t> lastOfRun;  // the area's latest record
  uint16_t previousArea = 0;
  bool anyRecord = false;
  const Json records = description.value("records", Json::array());
  if (!records.is_array()) throw DescriptionError("\"records\" must be a list");
  for (const Json& record : records) {
    if (!record.is_object() || !record.contains("area") || !record.contains("name")) {
      throw DescriptionError("each record needs an \"area\" and a \"name\"");
    }
    fixture::FileEntry entry;
    entry.areaNumber = integer<uint16_t>(record, "area", 0, 0xFFFF);
    auto area = areas.find(entry.areaNumber);
    if (area == areas.end()) {
      throw DescriptionError("record " + record.dump() + " names an area not in \"areas\"");
    }
    entry.fileName = text(record, "name");
    if (entry.fileName.empty() || entry.fileName.size() > 12) {
      throw DescriptionError("a record's name has 1 to 12 characters: \"" + entry.fileName + "\"");
    }
    entry.downloadPriv = integer<uint8_t>(record, "priv", 0, 255);
    entry.fileSize = integer<uint32_t>(record, "size", 0, 0xFFFFFFFFu);
    entry.fileDate = fatDate(text(record, "date"));
    entry.fileTime = fatTime(text(record, "time"));
    entry.recordFlags = flagBits(record);
    entry.text1 = text(record, "description");
    entry.filePath = text(record, "path");
    entry.text3 = text(record, "text3");
    if (entry.text1.size() > 0xFFFF || entry.filePath.size() > 255 || entry.text3.size() > 255) {
      throw DescriptionError(
          "a record's description is at most 65535 characters, its path and "
          "text3 at most 255");
    }
    uint32_t offset = dat.size();
    bool newRun = !anyRecord || previousArea != entry.areaNumber;
    if (newRun && area->second.hasRecords) {
      dat.setContinuation(lastOfRun.at(entry.areaNumber), offset);
    }
    dat.add(entry);
    if (!area->second.hasRecords) area->second.firstRecordOffset = offset;
    area->second.hasRecords = true;
    lastOfRun[entry.areaNumber] = offset;
    previousArea = entry.areaNumber;
    anyRecord = true;

    if (record.contains("file") && record.at("file") != false) {
      std::string directory = entry.filePath.empty() ? area->second.downloadPath : entry.filePath;
      placeFile(drive, directory + entry.fileName, record.at("file"), entry.fileSize,
                entry.fileDate, entry.fileTime);
    }
  }

  // The area index.
  std::string layout = text(description, "index_layout", "new");
  if (layout != "new" && layout != "old") {
    throw DescriptionError("\"index_layout\" is \"new\" or \"old\"");
  }
  fixture::AreaIndex index(layout == "new" ? fixture::AdxLayout::kNew : fixture::AdxLayout::kOld);
  for (uint16_t number : order) {
    const AreaInfo& info = areas.at(number);
    uint32_t first = info.explicitFirst >= 0 ? static_cast<uint32_t>(info.explicitFirst)
                     : info.hasRecords       ? info.firstRecordOffset
                                             : dat.size();
    index.add(number, first);
  }

  writeHostFile(drive.hostPath(prm.databaseDir + "FILESBBS.ADX"), index.bytes());
  writeHostFile(drive.hostPath(prm.databaseDir + "SYSFILE.DAT"), sysFile.bytes());
  writeHostFile(drive.hostPath(prm.databaseDir + "FILESBBS.DAT"), dat.bytes());

  // Further files on disk.
  const Json files = description.value("files", Json::array());
  if (!files.is_array()) throw DescriptionError("\"files\" must be a list");
  for (const Json& file : files) {
    if (!file.is_object() || !file.contains("path")) {
      throw DescriptionError("each entry of \"files\" needs a \"path\"");
    }
    placeFile(drive, text(file, "path"), file, 0, fatDate(text(file, "date", "1980-01-01")),
              fatTime(text(file, "time", "00:00:00")));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr,
            "Usage: kade-mkdb DESCRIPTION DIR\n"
            "Builds the Opus installation that the JSON file DESCRIPTION describes in "
            "DIR,\nwhich stands for the root of its drive (see kade-mkdb(1)).\n");
    return kExitBadDescription;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fprintf(stderr, "kade-mkdb: cannot read %s\n", argv[1]);
    return kExitBadDescription;
  }
  try {
    Json description = Json::parse(in);
    build(description, argv[2]);
  } catch (const Json::exception& error) {
    fprintf(stderr, "kade-mkdb: %s: %s\n", argv[1], error.what());
    return kExitBadDescription;
  } catch (const DescriptionError& error) {
    fprintf(stderr, "kade-mkdb: %s: %s\n", argv[1], error.what());
    return kExitBadDescription;
  } catch (const WriteError& error) {
    fprintf(stderr, "kade-mkdb: %s\n", error.what());
    return kExitCannotWrite;
  }
  return kExitBuilt;
}
