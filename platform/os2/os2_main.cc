// Entry of the OS/2 build on this host: the kernel call layer is set up from
// the host's process, as the OS/2 loader would have, then the program runs.
#include <stdint.h>
#include <unistd.h>

#include "platform/os2/os2_api_host.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  startOs2Layer(argc, argv, environ);
  kadeMain(static_cast<int16_t>(argc), argv);
}
