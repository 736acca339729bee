// The host build's write signals.
#include "platform/linux/linux_signals.h"

#include <signal.h>

void ignoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

DefaultWriteSignals::DefaultWriteSignals() {
  // Zeroing leaves sa_flags at 0 and sa_mask empty.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  // Each call also saves the action it replaces, handler, mask and flags, for the destructor to
  // put back.
  sigaction(SIGPIPE, &standard, &pipe_);
  sigaction(SIGXFSZ, &standard, &fileSize_);
}

DefaultWriteSignals::~DefaultWriteSignals() {
  sigaction(SIGPIPE, &pipe_, nullptr);
  sigaction(SIGXFSZ, &fileSize_, nullptr);
}
