// The binder of KADE.EXE: turns a 32-bit ELF executable, linked with its
// relocations kept (ld --emit-relocs), into an OS/2 program in the linear
// executable (LX) format, laid out as OS/2's linkers lay it out. Each
// loadable segment becomes an object at its own address, which must begin on
// a 64 KB boundary, as OS/2 allocates its memory objects; a stack object of
// the given size follows them on the next one. A relocation
// against one of the kernel calls of platform/os2/os2_ordinals.h becomes an
// import-by-ordinal fixup into DOSCALLS (32-bit self-relative for a call,
// 32-bit offset for an address); an absolute relocation inside the image
// becomes an internal fixup, and so does a relative one that crosses from one
// object into another. A reference to any other undefined symbol is refused
// by name. On each page the imports come first, then the internal fixups, so
// that a loader that puts every object at its base may pass over the
// internal ones. The non-resident name table begins with the module's
// description, and the header carries its version. What is written is read
// back and checked before it is given out.
#ifndef KADE_BUILDTOOLS_LX_BINDER_H_
#define KADE_BUILDTOOLS_LX_BINDER_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace lxbind {

using Bytes = std::vector<uint8_t>;

const uint32_t kLxPageSize = 4096;
// Where each object begins: the boundary of OS/2's memory objects.
const uint32_t kLxObjectAlignment = 64 * 1024;
// Where the LX header begins: behind the MZ header and its DOS stub.
const uint32_t kLxHeaderOffset = 0x80;

struct BindOptions {
  uint32_t stackSize = 64 * 1024;  // bytes; rounded up to whole pages
  std::string moduleName = "KADE";
  std::string description;  // empty: the module name
  uint32_t version = 0;     // the module version field, as moduleVersion gives it
};

// The module version field of a version major.minor, the minor part in
// hundredths, as OS/2 linkers write it: "1.05" gives 105, "2.1" 210. False
// for any other text.
bool moduleVersion(const std::string& text, uint32_t* version);

// What went into the program.
struct BindSummary {
  uint32_t fileSize = 0;
  uint32_t codeSize = 0;   // bytes of the executable objects
  uint32_t dataSize = 0;   // bytes of the writable objects, zero-filled ones included
  uint32_t stackSize = 0;  // the stack object
  uint32_t internalFixups = 0;
  uint32_t importFixups = 0;
  std::vector<std::string> calls;  // the kernel calls imported, by name
};

struct BindResult {
  std::string error;  // empty when the program was made
  Bytes image;
  BindSummary summary;
};

BindResult bindElf(const Bytes& elf, const BindOptions& options);

// Reads an LX program back as a strict loader would and checks it: a
// little-endian LX program of level 0 for OS/2 on a 386 or later, with no
// flag or field of a library; the header and every table lie inside the
// file and inside the loader or fixup section that the header gives them;
// each object begins on a 64 KB boundary in a block of its own, and its pages
// and fixups are where their tables say; on each page the imports come before
// the internal fixups, and every fixup lies inside its page (a field that
// crosses into the next page is recorded in both, with a negative offset in
// the second); the start lies in code and the stack in a writable object.
// Empty when all holds, else what does not.
std::string checkLxImage(const Bytes& image);

}  // namespace lxbind

#endif  // KADE_BUILDTOOLS_LX_BINDER_H_
