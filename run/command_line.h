// The banner, the usage screen and the command line: options, their
// combination, the operation and the area numbers.
#ifndef KADE_RUN_COMMAND_LINE_H_
#define KADE_RUN_COMMAND_LINE_H_

#include <stdint.h>

#include "platform/version.h"

// /B# sets the read buffer to # units of kTransferUnitSize bytes (/B32:
// kLargestTransferSize); without /B it holds kDefaultTransferUnits units.
const uint16_t kTransferUnitSize = 2048;
const uint16_t kDefaultTransferUnits = 2;

// The three banner writes, with the target's platform tag.
void printBanner();

// Prints the usage text and ends the program at once with exit code 1; no
// totals, no reindexer.
[[noreturn]] void showUsage();

// Upper-cases every argument from 1 on, runs the option pass, the
// combination check, the operation choice and the area-number pass. Fills
// runOptions, areaList and areaCount, transferSize (0 when /B was not
// given) and reindexOptions; shows the usage for anything it refuses.
void parseCommandLine(int16_t argc, char** argv);

#endif  // KADE_RUN_COMMAND_LINE_H_
