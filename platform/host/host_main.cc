// The native host program: the run over the command line.
#include <stdint.h>

#include "run/kade_main.h"

int main(int argc, char** argv) {
  kadeMain(static_cast<int16_t>(argc), argv);
}
