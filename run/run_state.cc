/*
 * Defines the globals through which the steps of a run pass their options, paths and counts.
 */
#include "run/run_state.h"

RunOptions runOptions;
uint16_t areaList[kAreaListSize];
uint16_t areaCount;
uint16_t transferSize;
ReindexOptions reindexOptions;
NamePatterns namePatterns;
// taskMarkerExists overwrites the two zeros, at positions 6 and 7, with the task number's digits.
DatabasePaths databasePaths = {"BBS.PRM", "", "", 0, "ACTIVE00.DAT"};
char pathBuffer[kPathBufferSize];
RunTotals runTotals;
