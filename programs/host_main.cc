// The native host program: the run over the command line.
#include <signal.h>

#include "safety/safety_net.h"
#include "run/kade_main.h"

int main(int argc, char** argv) {
  // A console write into a closed pipe fails and is dropped; the run goes on
  // to its end and its exit code.
  signal(SIGPIPE, SIG_IGN);
  // A setting the run cannot take ends it before its banner.
  if (!configureSafetyNet(argc, argv)) return 1;
  kadeMain(argc, argv);
}
