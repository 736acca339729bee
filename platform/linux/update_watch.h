// The host services' one seam for what a program adds around its changes of
// the file opened for updates (FILESBBS.DAT): kade's report-only runs and
// undo journal (safety/) watch them through it. The services call the watch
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

// Every member answers as a host without a watch would; a watch overrides
// what it needs. Offsets are -1 where not known.
class UpdateWatch {
 public:
  virtual ~UpdateWatch() = default;

  // True when the run only reports: the file opened for updates is opened
  // for reading only (after the lock test), no erase is made and no program
  // is started.
  virtual bool reportOnly() { return false; }
  // Each file the run opens, by its descriptor and host path; forUpdates for
  // the file opened for reading and writing.
  virtual void fileOpened(int /*fd*/, const std::string& /*hostPath*/, bool /*forUpdates*/) {}
  // sysBeginUpdates, for the file opened for updates.
  virtual bool beginUpdates(int /*fd*/, const char* /*markerPath*/) { return true; }
  // sysPrepareUpdate, for the file opened for updates.
  virtual bool prepareUpdate(int /*fd*/, uint32_t /*offset*/, const uint8_t* /*after*/) {
    return true;
  }
  // Before count bytes are written through the file opened for updates.
  virtual WriteGuard beforeUpdateWrite(const void* /*buffer*/, uint16_t /*count*/,
                                       off_t /*offset*/) {
    return WriteGuard::kWrite;
  }
  // After count bytes were read through the file opened for updates.
  virtual void afterUpdateRead(void* /*buffer*/, uint16_t /*count*/, off_t /*offset*/) {}
  // A report-only run's erase of hostPath, which the erase's own tests let
  // through: 0 when the real erase would succeed, or the errno it would give.
  virtual int simulateErase(const std::string& /*hostPath*/) { return 0; }
  // True when a report-only run has erased hostPath: lookups do not find it.
  virtual bool erased(const std::string& /*hostPath*/) { return false; }
  // Right before a real erase of hostPath; false when it must not be made.
  virtual bool beforeErase(const std::string& /*hostPath*/) { return true; }
  // At the process end, after the console is flushed.
  virtual void atExit() {}
};

// The watch the host services call from now on (a null pointer: none). The
// watch must live until the process ends.
void setUpdateWatch(UpdateWatch* watch);

#endif  // KADE_PLATFORM_LINUX_UPDATE_WATCH_H_
