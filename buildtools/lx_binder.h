// The binder of KADE.EXE: turns a 32-bit ELF executable, linked with its
// relocations kept (ld --emit-relocs), into an OS/2 program in the linear
// executable (LX) format. Each loadable segment becomes an object at its own
// address, and a stack object of the given size follows them. A relocation
// against one of the kernel calls of platform/os2/os2_ordinals.h becomes an
// import-by-ordinal fixup into DOSCALLS (32-bit self-relative for a call,
// 32-bit offset for an address); an absolute relocation inside the image
// becomes an internal fixup, and so does a relative one that crosses from one
// object into another. A reference to any other undefined symbol is refused
// by name. What is written is read back and checked before it is given out.
#ifndef KADE_BUILDTOOLS_LX_BINDER_H_
#define KADE_BUILDTOOLS_LX_BINDER_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace lxbind {

using Bytes = std::vector<uint8_t>;

const uint32_t kLxPageSize = 4096;
// Where the LX header begins: behind the MZ header and its DOS stub.
const uint32_t kLxHeaderOffset = 0x80;

struct BindOptions {
  uint32_t stackSize = 64 * 1024;  // bytes; rounded up to whole pages
  std::string moduleName = "KADE";
};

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

// Reads an LX program back and checks it: the header and every table lie
// inside the file, each object's pages and fixups are where their tables say,
// and every fixup lies inside its page (a field that crosses into the next
// page is recorded in both, with a negative offset in the second). Empty when
// all holds, else what does not.
std::string checkLxImage(const Bytes& image);

}  // namespace lxbind

#endif  // KADE_BUILDTOOLS_LX_BINDER_H_
