// Each area's download directory and download privilege, from the file-area
// definitions in SYSFILE.DAT.
#ifndef KADE_FILESDB_AREA_SETTINGS_H_
#define KADE_FILESDB_AREA_SETTINGS_H_

#include <stdint.h>

#include "filesdb/area_table.h"

// Reads SYSFILE.DAT twice: the first pass takes each area's privilege and
// path length, then every entry of the area table gets a path buffer of that
// exact size, all in one block, and the second pass copies the paths. Every failure ends the
// run through finish.
void loadAreaDownloadSettings();

// ---- The decoding of SYSFILE.DAT, which ends nothing: the run's reactions
// above and the database lister share it.

// How a pass over SYSFILE.DAT ended.
struct SettingsPass {
  DecodeResult result;
  // kDecodeBadRecord: the record at stopOffset whose stored length
  // (stopLength) is below its fixed part, above the chunk size or past the
  // end of the file. kDecodeOk with tailLength above 0: the last tailLength
  // bytes, at stopOffset, are too short for a record and hold none.
  uint32_t stopOffset;
  uint16_t stopLength;
  uint16_t tailLength;
};

// One pass (0: privileges and path lengths, 1: the paths) over the open
// file of length bytes, in chunks of chunkSize bytes, into the first count
// entries of table. Pass 1 needs the path buffers of allocateDownloadPaths.
SettingsPass readSettingsPass(int16_t handle, uint32_t length, uint16_t chunkSize, AreaEntry* table,
                              uint16_t count, uint16_t pass);

// Gives each of the first count entries a zero-filled path buffer of its
// path length + 2 bytes, all of them in one block, which begins at the first
// entry's. False when the block cannot be allocated; the entries then have
// none.
bool allocateDownloadPaths(AreaEntry* table, uint16_t count);

// Releases the block of the first count entries' path buffers (none: nothing
// to do) and clears their paths.
void releaseDownloadPaths(AreaEntry* table, uint16_t count);

#endif  // KADE_FILESDB_AREA_SETTINGS_H_
