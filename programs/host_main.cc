// The native host program: the run over the command line.
#include "platform/linux/linux_signals.h"
#include "run/kade_main.h"
#include "safety/safety_net.h"

int main(int argc, char** argv) {
  // A console write into a closed pipe fails and is dropped, and a write past
  // the file-size limit fails as on a full disk; the run goes on to its end
  // and its exit code.
  ignoreWriteSignals();
  // A setting the run cannot take ends it before its banner.
  if (!configureSafetyNet(argc, argv)) return 1;
  kadeMain(argc, argv);
}
