/*
 * Delegates to one reset function per module, so new module-level state needs its reset reached
 * from here.
 */
#include "run/run_reset.h"

#include "filesdb/area_table.h"
#include "filesdb/record_scan.h"
#include "filesdb/record_walk.h"
#include "run/startup_config.h"
#include "state/run_state.h"

void resetRun() {
  resetRunState();
  resetStartupConfig();
  resetAreaTable();
  resetRecordScan();
  resetRecordWalk();
}
