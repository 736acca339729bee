// The area table: the areas of the run, built from the area index
// FILESBBS.ADX and completed with each area's download settings.
#ifndef KADE_FILESDB_AREA_TABLE_H_
#define KADE_FILESDB_AREA_TABLE_H_

#include <stdint.h>

#include "filesdb/chunked_records.h"

struct AreaEntry {
  uint16_t areaNumber;         // 0xFFFF: the entry holds no area
  uint32_t firstRecordOffset;  // where the area's records begin in FILESBBS.DAT
  char* downloadPath;          // in the one block of all paths; null until they are loaded
  uint8_t downloadPathLength;
  uint8_t downloadPriv;
};

// areaCount entries (state/run_state.h), or null before the table is built and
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

// ---- The decoding of the area index, which ends nothing: the run's
// reactions above and the database lister share it.

// The shape of the index, told by its first record.
struct AreaIndexLayout {
  uint16_t recordSize;    // 18 or 22
  uint16_t indexVersion;  // 1 or 2
  uint16_t totalAreas;    // whole records in the file
};

// Reads the first 22 bytes of the open index (length bytes long) through a
// buffer of chunkSize + 2 bytes and tells its layout.
DecodeResult readAreaIndexLayout(int16_t handle, uint32_t length, uint16_t chunkSize,
                                 AreaIndexLayout* layout);

// Takes one record of the index: its area number, its first-record offset
// and where it lies in the index. Gives false to stop the walk.
typedef bool (*AreaIndexVisitor)(void* context, uint16_t areaNumber, uint32_t firstRecordOffset,
                                 uint32_t indexOffset);

// Hands the whole records of the index to visitor in file order, reading in
// chunks of chunkSize bytes, until the records or the visitor's wish end.
DecodeResult walkAreaIndex(int16_t handle, uint32_t length, uint16_t chunkSize, uint16_t recordSize,
                           AreaIndexVisitor visitor, void* context);

#endif  // KADE_FILESDB_AREA_TABLE_H_
