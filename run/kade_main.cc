/*
 * Runs the steps in a fixed order, handing results on through the shared run state. The options
 * must be parsed before the names are read, since RENAME decides whether there is a second name,
 * and the patterns must be prepared before they are described or compared.
 */
#include "run/kade_main.h"

#include "filesdb/area_settings.h"
#include "filesdb/area_table.h"
#include "filesdb/record_scan.h"
#include "platform/console_format.h"
#include "platform/services.h"
#include "run/command_line.h"
#include "run/name_patterns.h"
#include "run/startup_config.h"
#include "state/run_state.h"

void kadeMain(int32_t wordCount, char** argv) {
  printBanner();
  platformStartup();
  for (uint16_t i = 0; i < kAreaListSize; ++i) areaList[i] = kNoArea;
  readEnvironment();
  // Checked on the 32-bit count, before the cast below narrows it to 16 bits.
  if (wordCount < 4 || wordCount > kMostArguments) showUsage();
  int16_t argc = static_cast<int16_t>(wordCount);
  parseCommandLine(argc, argv);
  readNames(argv);
  // Without /B transferSize is still 0 and becomes 2 * 2048 = 4096 bytes.
  if (transferSize < kTransferUnitSize) transferSize = kDefaultTransferUnits * kTransferUnitSize;
  readParameterFile();
  loadAreaTable();
  prepareNamePatterns();
  printRunDescription();
  // Comes after printRunDescription, which walks areaCount table slots, because this step lowers
  // areaCount.
  if (!(runOptions.modeFlags & ALL_AREAS)) reportMissingAreas();
  checkSameNames();
  writeConsole("\nProcessing ");
  loadAreaDownloadSettings();
  updateFileRecords();
  finish(runTotals.updatesAccepted != 0 ? kExitUpdatesAccepted : kExitOk);
}
