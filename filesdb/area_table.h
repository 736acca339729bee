// The area table: the areas of the run, built from the area index
// FILESBBS.ADX and completed with each area's download settings.
#ifndef KADE_FILESDB_AREA_TABLE_H_
#define KADE_FILESDB_AREA_TABLE_H_

#include <stdint.h>

struct AreaEntry {
  uint16_t areaNumber;         // 0xFFFF: the entry holds no area
  uint32_t firstRecordOffset;  // where the area's records begin in FILESBBS.DAT
  char* downloadPath;          // owned; null until the download settings are loaded
  uint8_t downloadPathLength;
  uint8_t downloadPriv;
};

// areaCount entries (run/run_state.h), or null before the table is built and
// after finish released it.
extern AreaEntry* areaTable;

// Layout of the area index: 1 for the old 18-byte records, 2 for the new
// 22-byte ones.
extern uint16_t indexVersion;

// Reads FILESBBS.ADX from the database directory and builds areaTable: every
// area of the index with ALL_AREAS, else the listed ones in index order. Sets
// indexVersion and the total of areas found; with ALL_AREAS also areaCount.
// Every failure ends the run through finish.
void loadAreaTable();

// Forgets the table and the layout, as at program start (between test runs
// in one process only; the blocks themselves went with the run's memory).
void resetAreaTable();

#endif  // KADE_FILESDB_AREA_TABLE_H_
