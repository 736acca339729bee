// The signals whose default action would end a program in the middle of a
// write, shared by every program of the host build. Hosted code.
#ifndef KADE_PLATFORM_LINUX_LINUX_SIGNALS_H_
#define KADE_PLATFORM_LINUX_LINUX_SIGNALS_H_

#include <signal.h>

// Ignores SIGPIPE and SIGXFSZ: a write into a closed pipe fails with EPIPE,
// and a write past the file-size limit with EFBIG, and each takes the
// program's own path for a failed write.
void ignoreWriteSignals();

// While it lives, SIGPIPE and SIGXFSZ have their default actions, as a
// program about to be started must get them (an ignored signal is inherited
// across exec); the dispositions before come back when it ends, for a start
// that failed.
class DefaultWriteSignals {
 public:
  DefaultWriteSignals();
  ~DefaultWriteSignals();
  DefaultWriteSignals(const DefaultWriteSignals&) = delete;
  DefaultWriteSignals& operator=(const DefaultWriteSignals&) = delete;

 private:
  struct sigaction pipe_;
  struct sigaction fileSize_;
};

#endif  // KADE_PLATFORM_LINUX_LINUX_SIGNALS_H_
