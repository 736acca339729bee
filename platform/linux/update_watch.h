// The host services' one seam for what a program adds around its changes of
// the file opened for updates (FILESBBS.DAT): kade's report-only runs and
// undo journal (safety/) decide through it. The services call the watch
// that is set; without one they carry every request out as asked. Hosted
// code.
#ifndef KADE_PLATFORM_LINUX_UPDATE_WATCH_H_
#define KADE_PLATFORM_LINUX_UPDATE_WATCH_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

enum class WriteGuard : uint8_t {
  kWrite,   // go on with the write
  kSkip,    // give success and write nothing
  kRefuse,  // give the failure and write nothing
};

// How the file for updates is opened.
enum class UpdateOpen : uint8_t {
  kReadWrite,  // for reading and writing, denying others write
  kReadOnly,   // for reading only, after the tests of the deny-write open
};

// What becomes of an erase that the erase's own tests let through.
struct EraseVerdict {
  enum Kind : uint8_t {
    kErase,   // erase the file now
    kDone,    // count it as done without erasing (error 0), or as refused
              // with error, the errno that the real erase would give
    kFailed,  // do not erase: the erase cannot be made safely
  };
  Kind kind = kErase;
  int error = 0;
};

// The watch makes every decision about the file opened for updates, its
// erases and the programs the run starts; each primitive asks it once, and
// does what it says. Every member answers as a host without a watch would; a
// watch overrides what it needs. Offsets are -1 where not known.
class UpdateWatch {
 public:
  virtual ~UpdateWatch() = default;

  // sysOpen of a file for updates: how to open hostPath.
  virtual UpdateOpen openForUpdates(const std::string& /*hostPath*/) {
    return UpdateOpen::kReadWrite;
  }
  // Each file the run opens, by its descriptor and host path, once it is
  // open; forUpdates for the file opened for updates.
  virtual void fileOpened(int /*fd*/, const std::string& /*hostPath*/, bool /*forUpdates*/) {}
  // sysBeginUpdates, for the file opened for updates.
  virtual bool beginUpdates(int /*fd*/, const char* /*markerPath*/) { return true; }
  // sysPrepareUpdate, for the file opened for updates.
  virtual bool prepareUpdate(int /*fd*/, uint32_t /*offset*/, const uint8_t* /*after*/) {
    return true;
  }
  // sysWrite through the file opened for updates, before count bytes are
  // written at offset: the only way a write reaches that file.
  virtual WriteGuard beforeUpdateWrite(const void* /*buffer*/, uint16_t /*count*/,
                                       off_t /*offset*/) {
    return WriteGuard::kWrite;
  }
  // sysRead through the file opened for updates, after count bytes were read.
  virtual void afterUpdateRead(void* /*buffer*/, uint16_t /*count*/, off_t /*offset*/) {}
  // deleteFile of hostPath, which the erase's own tests let through.
  virtual EraseVerdict erase(const std::string& /*hostPath*/) { return EraseVerdict(); }
  // Lookups: true when hostPath counts as gone (erased by the run without
  // being erased).
  virtual bool hides(const std::string& /*hostPath*/) { return false; }
  // runProgram: false when the run starts no program.
  virtual bool mayStartProgram() { return true; }
  // At the process end, after the console is flushed.
  virtual void atExit() {}
};

// The watch the host services call from now on (a null pointer: none). The
// watch must live until the process ends.
void setUpdateWatch(UpdateWatch* watch);

#endif  // KADE_PLATFORM_LINUX_UPDATE_WATCH_H_
