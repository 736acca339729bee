// Entry of the OS/2 build on this host: the kernel call layer is set up from
// the host's process, as the OS/2 loader would have, then the program runs.
#include <signal.h>
#include <unistd.h>

#include "platform/emulation/os2_emulation.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  // OS/2 has no broken-pipe signal: a write into a closed pipe fails.
  signal(SIGPIPE, SIG_IGN);
  startOs2Layer(argc, argv, environ);
  kadeMain(argc, argv);
}
