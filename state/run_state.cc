/*
 * Holds the run's shared settings and counters and sets them back for another run in the same
 * process. The start values of databasePaths stand both here and in resetRunState, and the two
 * must stay the same.
 */
#include "state/run_state.h"

#include "platform/text.h"

RunOptions runOptions;
uint16_t areaList[kAreaListSize];
uint16_t areaCount;
uint16_t transferSize;
ReindexOptions reindexOptions;
NamePatterns namePatterns;
DatabasePaths databasePaths = {"BBS.PRM", "", "", 0, "ACTIVE00.DAT"};
char pathBuffer[kPathBufferSize];
RunTotals runTotals;
bool updatesNotKept;

void resetRunState() {
  runOptions = RunOptions();
  for (uint16_t i = 0; i < kAreaListSize; ++i) areaList[i] = 0;
  areaCount = 0;
  transferSize = 0;
  reindexOptions = ReindexOptions();
  namePatterns = NamePatterns();
  databasePaths = DatabasePaths{"BBS.PRM", "", "", 0, "ACTIVE00.DAT"};
  fillBytes(pathBuffer, 0, sizeof pathBuffer);
  runTotals = RunTotals();
  updatesNotKept = false;
}
