// The POSIX side of the file and directory-search calls that this host's
// emulations of DOS (the INT 21h dispatcher) and OS/2 (the kernel call
// layer) carry out: one way to open, erase and search (each system's error
// numbers stand beside its dispatcher). Hosted code; it builds for 32 bits
// with 64-bit file offsets and times as well.
#ifndef KADE_PLATFORM_EMULATION_EMULATED_FILES_H_
#define KADE_PLATFORM_EMULATION_EMULATED_FILES_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/linux/linux_files.h"

// Opens the existing entry at hostPath (entry: its facts) with the open(2)
// access flags (O_RDONLY, O_WRONLY or O_RDWR). A directory, or a read-only
// file opened for writing, is refused with EACCES. The descriptor is moved
// above the standard handles. With denyWrites (an open that lets others only
// read) the open is refused with EBUSY while another process holds the file
// open with write access or another open holds it denying writes, and then
// holds it so itself; a writing open without denyWrites is refused with EBUSY
// while another holds the file denying writes (openSharedFile,
// platform/linux/linux_files.h). Gives the descriptor, or -1 with *error set.
int openEmulatedFile(const std::string& hostPath, const HostEntry& entry, int accessFlags,
                     bool denyWrites, int* error);

// Erases the existing entry at hostPath: a directory or a read-only file is
// refused with EACCES, a file that another holds with EBUSY; otherwise
// unlink(2)'s own answer. The name then leaves its directory's listing.
// Gives 0 or the error.
int eraseEmulatedFile(const std::string& hostPath, const HostEntry& entry);

// The search names of DOS and OS/2: * any run of characters, ? any one,
// letters compared ignoring case; "*.*" matches every name, one without an
// extension included.
bool matchesSearchPattern(const char* pattern, const char* name);

// The names in directory (not "." and "..") that pattern matches, in byte
// order. False when the directory cannot be read.
bool matchingNames(const std::string& directory, const char* pattern,
                   std::vector<std::string>* names);

#endif  // KADE_PLATFORM_EMULATION_EMULATED_FILES_H_
