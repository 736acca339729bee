// kade.exe: the run over the command line as the C run time splits it by the
// Windows rules.
#include "run/kade_main.h"

// The mingw-w64 run time would otherwise expand * and ? in the arguments
// against the current directory; the names are patterns for the database.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
  kadeMain(argc, argv);
}
