// kade-os2-loader: the tests' loader of OS/2 LX programs, a 32-bit host
// program. It maps each object of the program at its address, applies the
// fixups, binds each DOSCALLS ordinal (platform/os2/os2_ordinals.h) to the
// OS/2 call layer of this host (platform/emulation/os2_emulation.cc, the one that
// build/kade-os2 runs over), and starts the entry on the program's own stack
// as OS/2 does. Every call into the layer runs on a host stack
// (tests/programs/os2_loader_switch.S).
//
//     kade-os2-loader PROGRAM.EXE [ARGUMENT...]
//
// The program's command line and environment are those that startOs2Layer
// builds for build/kade-os2, the arguments quoted by the rule of the
// Microsoft C start-up code so that the program's split gives them back. The
// file times that the layer hands out take the zone of the environment the
// loader was started with, by the host build's rule (PST08 without TZ), as
// OS/2 itself converts none by TZ; the program's own environment block does
// not change them. DosAllocMem is held to OS/2's 512 MB of private address
// space, each allocation taking whole 64 KB objects of it, as later OS/2
// versions give them out.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/emulation/os2_emulation.h"
#include "platform/os2/os2_api.h"
#include "platform/os2/os2_ordinals.h"
#include "tests/support/os2_quoting.h"

// Addresses are stored in 32-bit fields of the program and passed to it as 32-bit values, so host
// pointers must fit into them without loss.
static_assert(sizeof(void*) == 4, "the LX loader is a 32-bit program");

// One kernel call as the switch code needs it: the host function and the argument count taken from
// kOs2Ordinals.
struct Os2Call {
  void* function;
  uint32_t arguments;
};

extern "C" {
// Filled by load() before the program starts. The index is the one that a stub puts in EAX, so the
// table, the stubs and kOs2Ordinals must keep the same order. C linkage gives the assembler part
// plain names to refer to.
Os2Call os2CallTable[kOs2OrdinalCount];
void os2CallThunk();
uint32_t os2Enter(uint32_t entry, uint32_t stackTop, uint32_t module, char* environment,
                  char* commandLine);
}

namespace {

const uint32_t kPageSize = 4096;
const uint32_t kAddressSpace = 512u * 1024u * 1024u;
const uint32_t kMemoryObject = 64u * 1024u;

// Does not return, so the checks in load() need no error path. The code 126 sets a loader failure
// apart from the 2 of a usage error.
[[noreturn]] void fail(const std::string& why) {
  fprintf(stderr, "kade-os2-loader: %s\n", why.c_str());
  exit(126);
}

// ---- DosAllocMem and DosFreeMem within OS/2's private address space.

uint32_t addressSpaceUsed = 0;
// What each block was charged, by its base address. DosFreeMem is told the base alone, so the
// amount to give back has to be kept here.
std::map<void*, uint32_t> allocations;

// Rounds up to whole 64 KB objects: 1 byte costs 65536, and 65537 bytes cost 131072.
uint32_t memoryObjects(uint32_t size) {
  return (size + kMemoryObject - 1) / kMemoryObject * kMemoryObject;
}

extern "C" Os2Result limitedAllocMem(void** base, uint32_t size, uint32_t flags) {
  if (size == 0) return kErrorInvalidParameter;
  uint32_t cost = memoryObjects(size);
  // Compared with what is left rather than added to what is used, so the check itself has no sum
  // that could overflow.
  if (cost > kAddressSpace - addressSpaceUsed) return kErrorNotEnoughMemory;
  Os2Result result = DosAllocMem(base, size, flags);
  if (result == kNoError) {
    // Charged only once the layer has given the memory, so a failed call leaves the count as it
    // was.
    addressSpaceUsed += cost;
    allocations[*base] = cost;
  }
  return result;
}

extern "C" Os2Result limitedFreeMem(void* base) {
  auto found = allocations.find(base);
  // A base that was not handed out, or was released before, is refused here without reaching the
  // layer. The entry is erased only after a successful release.
  if (found == allocations.end()) return kErrorInvalidAddress;
  Os2Result result = DosFreeMem(base);
  if (result == kNoError) {
    addressSpaceUsed -= found->second;
    allocations.erase(found);
  }
  return result;
}

// The layer's function of each kernel call.
void* hostFunction(const std::string& name) {
  // Allocation and release go to the limited versions above, the others straight to the layer. A
  // name that is not listed gives null, which load() turns into a failure.
  static const std::map<std::string, void*> functions = {
      {"DosOpen", reinterpret_cast<void*>(&DosOpen)},
      {"DosRead", reinterpret_cast<void*>(&DosRead)},
      {"DosWrite", reinterpret_cast<void*>(&DosWrite)},
      {"DosSetFilePtr", reinterpret_cast<void*>(&DosSetFilePtr)},
      {"DosClose", reinterpret_cast<void*>(&DosClose)},
      {"DosResetBuffer", reinterpret_cast<void*>(&DosResetBuffer)},
      {"DosQueryFileInfo", reinterpret_cast<void*>(&DosQueryFileInfo)},
      {"DosQueryPathInfo", reinterpret_cast<void*>(&DosQueryPathInfo)},
      {"DosFindFirst", reinterpret_cast<void*>(&DosFindFirst)},
      {"DosFindClose", reinterpret_cast<void*>(&DosFindClose)},
      {"DosDelete", reinterpret_cast<void*>(&DosDelete)},
      {"DosExecPgm", reinterpret_cast<void*>(&DosExecPgm)},
      {"DosSleep", reinterpret_cast<void*>(&DosSleep)},
      {"DosExit", reinterpret_cast<void*>(&DosExit)},
      {"DosQueryCurrentDisk", reinterpret_cast<void*>(&DosQueryCurrentDisk)},
      {"DosQueryCurrentDir", reinterpret_cast<void*>(&DosQueryCurrentDir)},
      {"DosAllocMem", reinterpret_cast<void*>(&limitedAllocMem)},
      {"DosFreeMem", reinterpret_cast<void*>(&limitedFreeMem)},
      {"DosGetInfoBlocks", reinterpret_cast<void*>(&DosGetInfoBlocks)},
      {"DosQueryHType", reinterpret_cast<void*>(&DosQueryHType)},
  };
  auto found = functions.find(name);
  return found == functions.end() ? nullptr : found->second;
}

// ---- The program.

struct Object {
  uint32_t size;
  uint32_t address;
  uint32_t flags;
  // Counts from 1 in the module's page table, which is why load() takes 1 away before using it as
  // an index.
  uint32_t firstPage;
  uint32_t pages;
};

// The file's bytes with checked reads: u8, u16 and u32 end the loader when a field lies outside
// the file. at() checks nothing, so its callers call need() for the whole range first.
class Image {
 public:
  explicit Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // The parameters are 64 bits wide so that a 32-bit offset near the top cannot wrap: 0xFFFFFFFF
  // and 4 give 0x100000003, which is refused.
  void need(uint64_t offset, uint64_t count, const char* what) const {
    if (offset + count > bytes_.size()) fail(std::string(what) + " lies outside the file");
  }
  uint8_t u8(uint32_t at) const {
    need(at, 1, "a field");
    return bytes_[at];
  }
  uint16_t u16(uint32_t at) const {
    need(at, 2, "a field");
    return decodeFixed16(&bytes_[at]);
  }
  uint32_t u32(uint32_t at) const {
    need(at, 4, "a field");
    return decodeFixed32(&bytes_[at]);
  }
  const uint8_t* at(uint32_t offset) const { return &bytes_[offset]; }

 private:
  std::vector<uint8_t> bytes_;
};

// The program's own addresses are the loader's: it maps them.
uint8_t* addressOf(uint32_t address) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

uint32_t pageRound(uint32_t size) {
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

// The stub of call index: mov $index, %eax; jmp os2CallThunk.
uint32_t makeStub(uint8_t* stubs, uint32_t index) {
  // A stub uses 10 of its 16 bytes, and the one page that load() maps has room for 256 of them.
  uint8_t* stub = stubs + index * 16;
  stub[0] = 0xB8;
  encodeFixed32(stub + 1, index);
  stub[5] = 0xE9;
  // A near jump counts from the instruction after it. The opcode is at 5 and its operand at 6 to
  // 9, so that is stub + 10. If the thunk lies lower, the unsigned difference wraps to the right
  // negative displacement.
  uint32_t next = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub + 10));
  encodeFixed32(stub + 6, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&os2CallThunk)) - next);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub));
}

struct Loaded {
  uint32_t entry;
  uint32_t stackTop;
};

// Works in an order that matters: check the headers, map the objects writable and fill them, make
// the stubs, apply the fixups, and set the final protection last. Fixups need the stub addresses
// and write into code, so they have to lie between those steps.
Loaded load(const Image& image) {
  if (image.size() < 0x40 || image.u8(0) != 'M' || image.u8(1) != 'Z') fail("no MZ header");
  // The MZ header gives the place of the LX header here. The tables below are found relative to
  // the LX header, but the data pages at 0x80 count from the start of the file.
  uint32_t lx = image.u32(0x3C);
  if (image.u8(lx) != 'L' || image.u8(lx + 1) != 'X') fail("no LX header");
  if (image.u16(lx + 2) != 0 || image.u32(lx + 4) != 0) fail("not a little-endian LX level 0");
  if (image.u16(lx + 0x0A) != 1) fail("not an OS/2 module");
  if ((image.u32(lx + 0x10) & 0x38000) != 0) fail("not a program module");
  if ((image.u32(lx + 0x10) & 0x2000) != 0) fail("the module is marked not loadable");
  if (image.u32(lx + 0x28) != kPageSize) fail("the page size is not 4096");
  uint32_t shift = image.u32(lx + 0x2C);
  uint32_t objectCount = image.u32(lx + 0x44);
  uint32_t objectTable = lx + image.u32(lx + 0x40);
  uint32_t pageTable = lx + image.u32(lx + 0x48);
  uint32_t fixupPages = lx + image.u32(lx + 0x68);
  uint32_t fixupRecords = lx + image.u32(lx + 0x6C);
  uint32_t importModules = lx + image.u32(lx + 0x70);
  uint32_t importModuleCount = image.u32(lx + 0x74);
  uint32_t dataPages = image.u32(lx + 0x80);

  std::vector<std::string> modules;
  // Each name is a length byte and that many characters without a terminator, so DOSCALLS takes 9
  // bytes. The order matters, because fixups name a module by its position, counted from 1.
  for (uint32_t i = 0, at = importModules; i < importModuleCount; ++i) {
    uint8_t length = image.u8(at);
    image.need(at + 1, length, "an import module's name");
    modules.emplace_back(reinterpret_cast<const char*>(image.at(at + 1)), length);
    at += 1 + length;
  }

  std::vector<Object> objects;
  for (uint32_t i = 0; i < objectCount; ++i) {
    uint32_t at = objectTable + i * 24;
    objects.push_back({image.u32(at), image.u32(at + 4), image.u32(at + 8), image.u32(at + 12),
                       image.u32(at + 16)});
  }
  for (const Object& object : objects) {
    if (object.address % kPageSize != 0 || object.size == 0) fail("an object is not page-aligned");
    if (static_cast<uint64_t>(object.address) + object.size > kAddressSpace) {
      fail("an object lies above 512 MB");
    }
    // The program is bound to its addresses, so a taken one must fail rather than replace a
    // mapping of the loader. Older kernels treat MAP_FIXED_NOREPLACE as a mere hint, hence the
    // comparison of the address as well.
    void* mapped = mmap(addressOf(object.address), pageRound(object.size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED ||
        reinterpret_cast<uintptr_t>(mapped) != static_cast<uintptr_t>(object.address)) {
      fail("cannot map an object at its address: " + std::string(strerror(errno)));
    }
    // The program's own objects use up the same 512 MB that DosAllocMem draws on.
    addressSpaceUsed += memoryObjects(object.size);
    // Keeps the copies below inside the mapping: an object of 5000 bytes has room for two pages,
    // and a third is refused.
    if (static_cast<uint64_t>(object.pages) * kPageSize > pageRound(object.size)) {
      fail("an object has more pages than room");
    }
    for (uint32_t page = 0; page < object.pages; ++page) {
      uint32_t entry = pageTable + (object.firstPage - 1 + page) * 8;
      uint32_t offset = image.u32(entry);
      uint16_t size = image.u16(entry + 4);
      uint16_t flags = image.u16(entry + 6);
      uint8_t* target = reinterpret_cast<uint8_t*>(mapped) + page * kPageSize;
      // Nothing to copy, as the new anonymous mapping is already zero. The same holds for the rest
      // of a page whose stored size is below 4096.
      if (flags == 3 || flags == 2) continue;  // zero-filled
      if (flags != 0 || size > kPageSize) fail("a page of a kind this loader does not know");
      // Offsets are stored in units of 1 << shift: with a shift of 9, offset 3 means 1536 bytes
      // behind the start of the data pages.
      uint64_t from = static_cast<uint64_t>(dataPages) + (static_cast<uint64_t>(offset) << shift);
      image.need(from, size, "a page");
      memcpy(target, image.at(static_cast<uint32_t>(from)), size);
    }
  }

  // The stubs that the imports are bound to, one per kernel call.
  uint8_t* stubs = static_cast<uint8_t*>(
      mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (stubs == MAP_FAILED) fail("no memory for the stubs");
  std::map<uint16_t, uint32_t> boundOrdinals;
  // Every call in the table must have a host function, whether or not this program imports it.
  // boundOrdinals then leads from the ordinal in a fixup to the address of its stub.
  for (uint16_t i = 0; i < kOs2OrdinalCount; ++i) {
    void* function = hostFunction(kOs2Ordinals[i].name);
    if (function == nullptr) fail(std::string("no host function for ") + kOs2Ordinals[i].name);
    os2CallTable[i] = {function, kOs2Ordinals[i].arguments};
    boundOrdinals[kOs2Ordinals[i].ordinal] = makeStub(stubs, i);
  }

  // The fixups, page by page.
  for (const Object& object : objects) {
    for (uint32_t page = 0; page < object.pages; ++page) {
      // Pages are numbered through the whole module here. The fixup page table has the start of
      // each page's records, and the entry after it is the end, so the last page needs one entry
      // more.
      uint32_t logical = object.firstPage - 1 + page;
      uint32_t p = fixupRecords + image.u32(fixupPages + logical * 4);
      uint32_t end = fixupRecords + image.u32(fixupPages + logical * 4 + 4);
      uint32_t pageAddress = object.address + page * kPageSize;
      while (p < end) {
        uint8_t source = image.u8(p);
        uint8_t flags = image.u8(p + 1);
        if (source & 0x20) fail("a fixup with a source list");
        // Signed, since a field that crosses a page boundary has a record for both pages. On the
        // second page, mapped at 0x11000, an offset of -2 means 0x10FFE. Both records store the
        // same finished value, so writing it twice does no harm.
        int16_t where = static_cast<int16_t>(image.u16(p + 2));
        p += 4;
        uint32_t target = 0;
        if ((flags & 3) == 0) {  // internal
          // The flag bits set the width of each field, and p must move by exactly that width, or
          // the next record would be read from the wrong place.
          uint32_t number = (flags & 0x40) ? image.u16(p) : image.u8(p);
          p += (flags & 0x40) ? 2 : 1;
          if (number == 0 || number > objects.size()) fail("an internal fixup to no object");
          uint32_t offset = (flags & 0x10) ? image.u32(p) : image.u16(p);
          p += (flags & 0x10) ? 4 : 2;
          target = objects[number - 1].address + offset;
        } else if ((flags & 3) == 1) {  // import by ordinal
          uint32_t module = (flags & 0x40) ? image.u16(p) : image.u8(p);
          p += (flags & 0x40) ? 2 : 1;
          uint32_t ordinal;
          // The 8-bit form is tested first, as it takes precedence over the bit that chooses
          // between 32 and 16 bits.
          if (flags & 0x80) {
            ordinal = image.u8(p);
            p += 1;
          } else if (flags & 0x10) {
            ordinal = image.u32(p);
            p += 4;
          } else {
            ordinal = image.u16(p);
            p += 2;
          }
          if (module == 0 || module > modules.size() || modules[module - 1] != kOs2KernelModule) {
            fail("an import from a module other than DOSCALLS");
          }
          auto bound = boundOrdinals.find(static_cast<uint16_t>(ordinal));
          // The lookup used only the low 16 bits, so 0x10001 would have found ordinal 1. The range
          // test refuses such a number.
          if (ordinal > 0xFFFF || bound == boundOrdinals.end()) {
            fail("DOSCALLS." + std::to_string(ordinal) + " is not a call of the host layer");
          }
          // The program calls the stub as if it were the kernel function. The stub loads its index
          // and jumps to os2CallThunk.
          target = bound->second;
        } else {
          fail("a fixup of a kind this loader does not know");
        }
        // An additive follows the target in the record and is added to it, for internal and
        // imported targets alike.
        if (flags & 0x04) {
          target += (flags & 0x20) ? image.u32(p) : image.u16(p);
          p += (flags & 0x20) ? 4 : 2;
        }
        uint32_t place = pageAddress + static_cast<uint32_t>(static_cast<int32_t>(where));
        // Tested against the object and not the page, so that a field across two of its pages is
        // accepted.
        if (place < object.address || place + 4 > object.address + pageRound(object.size)) {
          fail("a fixup outside its object");
        }
        uint32_t value;
        if ((source & 0x0F) == 0x07) {
          value = target;
        } else if ((source & 0x0F) == 0x08) {
          // A relative operand counts from the end of its 4 bytes: target 0x20000 at place 0x10010
          // gives 0xFFEC.
          value = target - (place + 4);
        } else {
          fail("a fixup source this loader does not know");
        }
        encodeFixed32(addressOf(place), value);
      }
    }
  }
  // Writable while the stubs were made, and executable only from here on.
  if (mprotect(stubs, kPageSize, PROT_READ | PROT_EXEC) != 0) fail("cannot protect the stubs");
  for (const Object& object : objects) {
    // Left until now because the fixups also write into objects that the program may not write to.
    int protection = ((object.flags & 1) ? PROT_READ : 0) | ((object.flags & 2) ? PROT_WRITE : 0) |
                     ((object.flags & 4) ? PROT_EXEC : 0);
    if (mprotect(addressOf(object.address), pageRound(object.size), protection) != 0) {
      fail("cannot protect an object");
    }
  }

  uint32_t eipObject = image.u32(lx + 0x18);
  uint32_t espObject = image.u32(lx + 0x20);
  // Object numbers count from 1, so zero means that the module names none.
  if (eipObject == 0 || eipObject > objects.size() || espObject == 0 ||
      espObject > objects.size()) {
    fail("no start or no stack object");
  }
  Loaded loaded;
  loaded.entry = objects[eipObject - 1].address + image.u32(lx + 0x1C);
  uint32_t esp = image.u32(lx + 0x24);
  const Object& stack = objects[espObject - 1];
  // A stack pointer of zero stands for the end of the stack object: at 0x30000 with a size of
  // 0x8000, the stack starts at 0x38000.
  loaded.stackTop = stack.address + (esp != 0 ? esp : stack.size);
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kade-os2-loader PROGRAM.EXE [ARGUMENT...]\n");
    return 2;
  }
  // OS/2 has no broken-pipe signal: a write into a closed pipe fails.
  signal(SIGPIPE, SIG_IGN);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  Image image(
      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  Loaded loaded = load(image);

  // The program's name goes in as it is, and the arguments are quoted one by one. The list must be
  // complete before pointers into it are taken, since growing it could move the strings.
  std::vector<std::string> words = {argv[1]};
  for (int i = 2; i < argc; ++i) words.push_back(kadetest::quoteOs2Argument(argv[i]));
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  startOs2Layer(static_cast<int>(words.size()), pointers.data(), environ);
  Os2ProcessInfo* process = nullptr;
  DosGetInfoBlocks(nullptr, &process);
  // The environment and command line come from the layer's process block, so the program starts
  // with the same ones that it would find through DosGetInfoBlocks.
  uint32_t code =
      os2Enter(loaded.entry, loaded.stackTop, 1, process->environment, process->commandLine);
  // OS/2 ends a process whose entry returns with the code in EAX.
  DosExit(kExitProcess, code);
}
