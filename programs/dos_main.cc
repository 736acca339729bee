// The DOS build's program on this host: the dispatcher is given the PSP and
// the environment that the DOS loader would have built, then the program
// runs over the words of the command tail, as it does on DOS.
#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include "platform/dos/dos_entry.h"
#include "platform/emulation/int21_emulation.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  // DOS has no broken-pipe signal: a write into a closed pipe fails.
  signal(SIGPIPE, SIG_IGN);
  startDosLayer(argc, argv, environ);
  int16_t count = 0;
  char** arguments = commandTailArguments(&count);
  kadeMain(count, arguments);
}
