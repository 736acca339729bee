// The DOS build's program on this host: the dispatcher is given the PSP and
// the environment that the DOS loader would have built, then the program
// runs over the words of the command tail, as it does on DOS.
#include <stdint.h>
#include <unistd.h>

#include "platform/dos/dos_entry.h"
#include "platform/emulation/int21_emulation.h"
#include "platform/linux/linux_signals.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  // DOS has no broken-pipe or file-size signal: a write into a closed pipe,
  // or past the file-size limit, fails.
  ignoreWriteSignals();
  startDosLayer(argc, argv, environ);
  int16_t count = 0;
  char** arguments = commandTailArguments(&count);
  kadeMain(count, arguments);
}
