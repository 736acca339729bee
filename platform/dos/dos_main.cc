// The DOS build's program on this host: the dispatcher is given the PSP and
// the environment that the DOS loader would have built, then the program
// starts as it does on DOS.
#include <unistd.h>

#include "platform/dos/dos_entry.h"
#include "platform/dos/int21_host.h"

int main(int argc, char** argv) {
  startDosLayer(argc, argv, environ);
  dosProgramEntry();
}
