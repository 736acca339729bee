// Entry of the OS/2 build on this host: the kernel call layer is set up from
// the host's process, as the OS/2 loader would have, then the program runs.
#include <unistd.h>

#include "platform/emulation/os2_emulation.h"
#include "platform/linux/linux_signals.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  // OS/2 has no broken-pipe or file-size signal: a write into a closed pipe,
  // or past the file-size limit, fails.
  ignoreWriteSignals();
  startOs2Layer(argc, argv, environ);
  kadeMain(argc, argv);
}
