// The entry of KAD.COM after the start-up code (platform/dos/com_start.S):
// the INT 21h layer is set up, then the program runs over the words of the
// command tail, as it does on the DOS build of this host.
#include <stdint.h>

#include "platform/dos/dos_entry.h"
#include "platform/dos/int21_com.h"
#include "run/kade_main.h"

extern "C" [[noreturn]] void comMain() {
  startComLayer();
  int16_t count = 0;
  char** arguments = commandTailArguments(&count);
  kadeMain(count, arguments);
}
