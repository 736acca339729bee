// Each area's download directory and download privilege, from the file-area
// definitions in SYSFILE.DAT.
#ifndef KADE_FILESDB_AREA_SETTINGS_H_
#define KADE_FILESDB_AREA_SETTINGS_H_

// Reads SYSFILE.DAT twice: the first pass takes each area's privilege and
// path length, then every entry of the area table gets a path buffer of that
// exact size, and the second pass copies the paths. Every failure ends the
// run through finish.
void loadAreaDownloadSettings();

#endif  // KADE_FILESDB_AREA_SETTINGS_H_
