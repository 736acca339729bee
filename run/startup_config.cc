#include "run/startup_config.h"

#include "platform/coding.h"
#include "platform/console_format.h"
#include "platform/file_access.h"
#include "platform/services.h"
#include "platform/text.h"
#include "state/run_state.h"

namespace {

const uint16_t kPrmHeaderSize = 796;
const uint8_t kPrmVersion = 18;
const uint16_t kDatabaseDirOffsetField = 548;
const uint16_t kTaskDirOffsetField = 644;
const uint16_t kDirectoryLimit = 63;
const uint16_t kFileNameLimit = 12;

uint8_t prmHeader[kPrmHeaderSize];

bool holdsChar(const char* text, char c) {
  for (; *text != '\0'; ++text) {
    if (*text == c) return true;
  }
  return false;
}

void reportOpusMissing() {
  writeConsole("\nOPUS Environment Variable NOT Set!\n");
  sleepSeconds(1);
}

// An OPUS value that does not fit its fields: the console says what it has
// always said, the operator's note says why.
void refuseOverlongOpus() {
  writeDiagnostic(
      "kade: OPUS is too long for its field (63 characters of directory, 79 in all); it is not "
      "used\n");
  reportOpusMissing();
}

// Takes databaseDir and prmFileName from the OPUS value. A value that does
// not fit the fields is handled as if OPUS were not set: false.
bool takeOpusValue(const char* value) {
  if (textLength(value) > kPathBufferSize - 1) return false;
  copyString(pathBuffer, value);
  toUpperAscii(pathBuffer);
  uint16_t cut = afterLastSeparator(pathBuffer);
  if (cut > 0) {
    const char* name = pathBuffer + cut;
    uint16_t length = textLength(name);
    bool addExtension = !holdsChar(name, '.');
    if (length + (addExtension ? 4 : 0) <= kFileNameLimit) {
      copyString(databasePaths.prmFileName, name);
      if (addExtension) appendBounded(databasePaths.prmFileName, ".PRM", kFileNameLimit + 1);
    }
    pathBuffer[cut] = '\0';
  }
  if (textLength(pathBuffer) > kDirectoryLimit) {
    copyString(databasePaths.prmFileName, "BBS.PRM");
    return false;
  }
  copyString(databasePaths.databaseDir, pathBuffer);
  return true;
}

void reportPrmReadError() {
  writeConsole("Error Reading PRM file!\n");
  sleepSeconds(1);
}

// The directory text at offset within the string area of areaLength bytes
// read (the buffer has a zero byte behind them), or null when it lies
// outside the area or does not fit a directory field; the operator is told
// about one that does not fit (which: "database" or "task").
const char* directoryText(const char* area, uint32_t areaLength, uint16_t offset,
                          const char* which) {
  if (offset >= areaLength) return nullptr;
  const char* text = area + offset;
  if (textLength(text) > kDirectoryLimit) {
    char note[80];
    formatText(note, sizeof note,
               "kade: the %s directory in BBS.PRM is longer than %u characters\n", which,
               kDirectoryLimit);
    writeDiagnostic(note);
    return nullptr;
  }
  return text;
}

// Reads the string area (length bytes) in transfers of at most
// kLargestTransferSize bytes.
// Gives the number of bytes read, or -1 when a read reports an error.
int32_t readStringArea(int16_t handle, char* area, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    uint32_t left = length - done;
    uint16_t count =
        left > kLargestTransferSize ? kLargestTransferSize : static_cast<uint16_t>(left);
    uint16_t got = readAt(handle, area + done, count, kCurrentPosition);
    if (got == kTransferFailed) return -1;
    done += got;
    if (got < count) break;
  }
  return static_cast<int32_t>(done);
}

// The parameter file's path is in pathBuffer.
PrmOutcome readPrmContents(int16_t handle) {
  uint32_t length = 0;
  if (!fileLength(handle, &length)) {
    noteLengthFailure(pathBuffer);
    return kPrmReadError;
  }
  if (length < kPrmHeaderSize) return kPrmReadError;
  uint32_t areaLength = length - kPrmHeaderSize;
  char* area = static_cast<char*>(allocateZeroed(areaLength + 1));
  if (area == nullptr) return kPrmNoMemory;
  if (readAt(handle, prmHeader, kPrmHeaderSize, 0) == kTransferFailed) {
    releaseBlock(area);
    return kPrmReadError;
  }
  databasePaths.taskNumber = prmHeader[1];
  if (prmHeader[0] != kPrmVersion) {
    releaseBlock(area);
    return kPrmWrongVersion;
  }
  int32_t got = readStringArea(handle, area, areaLength);
  const char* databaseDir = nullptr;
  const char* taskDir = nullptr;
  if (got >= 0) {
    uint32_t read = static_cast<uint32_t>(got);
    databaseDir =
        directoryText(area, read, decodeFixed16(prmHeader + kDatabaseDirOffsetField), "database");
    taskDir = directoryText(area, read, decodeFixed16(prmHeader + kTaskDirOffsetField), "task");
  }
  if (databaseDir == nullptr || taskDir == nullptr) {
    releaseBlock(area);
    return kPrmReadError;
  }
  copyString(databasePaths.databaseDir, databaseDir);
  toUpperAscii(databasePaths.databaseDir);
  copyString(databasePaths.taskDir, taskDir);
  toUpperAscii(databasePaths.taskDir);
  releaseBlock(area);
  return kPrmRead;
}

// Opens the parameter file, with the retries and messages of the run or
// with one quiet attempt, and reads it.
PrmOutcome readPrmFile(bool quiet) {
  copyString(pathBuffer, databasePaths.databaseDir);
  appendBounded(pathBuffer, databasePaths.prmFileName, kPathBufferSize);
  int16_t handle = quiet ? sysOpen(pathBuffer, kOpenReadDenyNone)
                         : openWithRetry(pathBuffer, kOpenReadDenyNone, 2);
  if (handle == -1) return kPrmNotOpened;
  PrmOutcome outcome = readPrmContents(handle);
  closeFile(handle);
  return outcome;
}

// The run's report of a parameter file that could not be read.
void reportPrmOutcome(PrmOutcome outcome) {
  if (outcome == kPrmReadError) reportPrmReadError();
  if (outcome == kPrmNoMemory) {
    writeConsole("Error: Could not allocate space for PRM file!\n");
    sleepSeconds(1);
  }
  if (outcome == kPrmWrongVersion) {
    writeConsole("\nWrong PRM Version! [v%d] (v18 PRM file required)\n",
                 static_cast<int16_t>(prmHeader[0]));
    sleepSeconds(1);
  }
}

// What a FILESBBS.DAT in the current directory does to the database path.
enum CurrentDirectoryOutcome : uint8_t {
  kCurrentNotTaken = 0,  // none lies there: the path stays as it was
  kCurrentTaken = 1,     // the current directory is the database path
  kCurrentRefused = 2,   // one lies there, but its directory cannot be the path
};

// A FILESBBS.DAT in the current directory makes that directory the database
// directory. One that lies in a directory that cannot be taken (too long
// for the path's 63 characters with its separator, or not delivered at
// all: too long for its buffer, or on no drive) is refused; the relative
// name finds it.
CurrentDirectoryOutcome preferCurrentDirectory() {
  char current[kCurrentDirectorySize];
  current[0] = '\0';
  currentDirectory(current);
  uint16_t length = textLength(current);
  bool endsWithSeparator = length > 0 && isDirectorySeparator(current[length - 1]);
  if (length == 0 || length + (endsWithSeparator ? 0 : 1) > kDirectoryLimit) {
    return fileExists("FILESBBS.DAT") ? kCurrentRefused : kCurrentNotTaken;
  }
  copyString(pathBuffer, current);
  if (!endsWithSeparator) {
    char separator[2] = {joinSeparator(), '\0'};
    appendBounded(pathBuffer, separator, kPathBufferSize);
  }
  appendBounded(pathBuffer, "FILESBBS.DAT", kPathBufferSize);
  if (!fileExists(pathBuffer)) return kCurrentNotTaken;
  pathBuffer[afterLastSeparator(pathBuffer)] = '\0';
  copyString(databasePaths.databaseDir, pathBuffer);
  return kCurrentTaken;
}

// The run ends before anything is opened for writing: the database beside
// the operator is not edited, and no other one is in its place.
void refuseCurrentDirectory() {
  writeDiagnostic(
      "kade: FILESBBS.DAT lies in the working directory, which is too long to be the database "
      "path (63 characters with its separator); nothing was done: run kade from a shorter working "
      "directory, or from one without FILESBBS.DAT with OPUS naming the database's parameter "
      "file\n");
  finish(kExitRefused);
}

void checkTask() {
  if (taskMarkerExists()) finish(kExitTaskActive);
}

}  // namespace

void readEnvironment() {
  const char* opus = getEnvironmentValue("OPUS");
  if (opus == nullptr) {
    reportOpusMissing();
  } else if (!takeOpusValue(opus)) {
    refuseOverlongOpus();
  }
  if (getEnvironmentValue("TZ") == nullptr) {
    writeConsole("TZ Environment Variable NOT Set! (TimeZone)\n  Using: %s\n", "PST08");
    setEnvironmentValue("TZ=PST08");
    sleepSeconds(1);
  }
  applyTimeZone();
}

void readParameterFile() {
  reportPrmOutcome(readPrmFile(false));
  writeConsole("\nPRM File = %s%s,  Task = %2.2u", databasePaths.databaseDir,
               databasePaths.prmFileName, databasePaths.taskNumber);
  if (preferCurrentDirectory() == kCurrentRefused) refuseCurrentDirectory();
  writeConsole("\nDatabase Path = %s\n", databasePaths.databaseDir);
  checkTask();
}

void resetStartupConfig() {
  fillBytes(prmHeader, 0, sizeof prmHeader);
}

DatabaseLocation locateDatabase() {
  DatabaseLocation location;
  const char* opus = getEnvironmentValue("OPUS");
  location.opusTaken = opus != nullptr && takeOpusValue(opus);
  location.prm = readPrmFile(true);
  CurrentDirectoryOutcome current = preferCurrentDirectory();
  location.currentDirectoryWins = current == kCurrentTaken;
  location.currentDirectoryRefused = current == kCurrentRefused;
  return location;
}

bool taskMarkerExists() {
  char digits[8];
  formatText(digits, sizeof(digits), "%2.2u", databasePaths.taskNumber);
  databasePaths.activeFileName[6] = digits[0];
  databasePaths.activeFileName[7] = digits[1];
  copyString(pathBuffer, databasePaths.taskDir);
  appendBounded(pathBuffer, databasePaths.activeFileName, kPathBufferSize);
  return fileExists(pathBuffer);
}
