/*
 * Turns a linked i386 ELF executable into an OS/2 LX program and can check an LX image by itself.
 * The input is parsed into segments and sections; each segment becomes an object, a stack object
 * is added, and the relocations the linker left in the file become fixups sorted by page. The
 * tables are then laid out one after another, since each offset in the header is the size of what
 * was appended before it. The finished image goes through the same checker that serves other
 * callers, and is dropped if it fails. Errors travel as strings, where an empty one means success.
 */
#include "buildtools/lx_binder.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "platform/coding.h"
#include "platform/os2/os2_ordinals.h"

namespace lxbind {
namespace {

// ---- ELF, 32-bit little-endian.

const uint16_t kElfExecutable = 2;
const uint16_t kElfMachine386 = 3;
const uint32_t kSegmentLoad = 1;
const uint32_t kSegmentExecutable = 1;
const uint32_t kSegmentWritable = 2;
const uint32_t kSectionSymbols = 2;
// Relocations of this type carry no addend of their own: it sits in the field being relocated,
// which is why bindElf reads the field before it decides on a fixup.
const uint32_t kSectionRelocations = 9;
const uint32_t kSectionAllocated = 2;
// This and the next are special values of a symbol's section number, not indices into the section
// table, so bindElf tests for them before it looks the section up.
const uint16_t kSymbolUndefined = 0;
const uint16_t kSymbolAbsolute = 0xFFF1;
const uint8_t kRelocNone = 0;
const uint8_t kReloc32 = 1;
const uint8_t kRelocPc32 = 2;
const uint8_t kRelocPlt32 = 4;

// ---- LX.

const uint32_t kLxHeaderSize = 0xC4;
const uint32_t kObjectEntrySize = 24;
const uint32_t kPageEntrySize = 8;
const uint32_t kObjectReadable = 0x0001;
const uint32_t kObjectWritable = 0x0002;
const uint32_t kObjectExecutable = 0x0004;
const uint32_t kObject32Bit = 0x2000;
const uint32_t kModuleWindowCompatible = 0x0200;
// The source type tells the loader what to store: the target's address for this one, the distance
// from the end of the field to the target for the next. They match the absolute and the relative
// ELF relocations.
const uint8_t kSource32Offset = 0x07;
const uint8_t kSource32SelfRelative = 0x08;
const uint8_t kTargetInternal = 0x00;
const uint8_t kTargetImportOrdinal = 0x01;
const uint8_t kTargetAdditive = 0x04;
const uint8_t kTarget32Offset = 0x10;
const uint8_t kTarget32Additive = 0x20;

// A DOS program in front of the LX header: it says where the program runs.
const char kStubMessage[] = "This program runs under OS/2.\r\n$";

std::string hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// A loadable program header. memorySize may exceed fileSize; the rest has no bytes in the file, as
// with zeroed data.
struct Segment {
  uint32_t address;
  uint32_t fileOffset;
  uint32_t fileSize;
  uint32_t memorySize;
  uint32_t flags;
};

struct Section {
  uint32_t type;
  uint32_t flags;
  uint32_t address;
  uint32_t offset;
  uint32_t size;
  uint32_t link;
  uint32_t info;
  uint32_t entrySize;
};

struct Symbol {
  std::string name;
  uint32_t value;
  uint16_t section;
};

// Segments are sorted by address and hold loadable ones only. Sections keep the file's order and
// number, because links, relocation targets and symbols name them by index.
struct Elf {
  uint32_t entry = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
};

// One fixup of a page: where in the page, and the record's bytes behind the
// source type and offset.
struct Fixup {
  int32_t offset;  // within the page; negative for the second part of a field
  uint8_t source;
  // The flags stay apart from the fields when the record is written: the page offset goes between
  // target[0] and the rest. So target must never be empty, which import() relies on too.
  Bytes target;  // the target flags, then the target's fields
  bool import() const { return (target[0] & 3) == kTargetImportOrdinal; }
};

// Little-endian access to a byte vector it only refers to, so the vector must outlive the reader.
// The accessors check nothing; callers ask has() for the range first.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  // The sum is made in 64 bits so that two 32-bit values cannot wrap: offset FFFFFFF0h with size
  // 20h gives 100000010h, which is past any such file, and not 10h.
  bool has(uint64_t offset, uint64_t size) const { return offset + size <= bytes_.size(); }
  uint8_t u8(uint32_t offset) const { return bytes_[offset]; }
  uint16_t u16(uint32_t offset) const { return decodeFixed16(&bytes_[offset]); }
  uint32_t u32(uint32_t offset) const { return decodeFixed32(&bytes_[offset]); }

 private:
  const Bytes& bytes_;
};

// Fills elf and returns "", or returns the reason the file was refused, in which case elf may be
// partly filled. The fixed header of 52 bytes is checked first because the positions of both
// header tables come from it.
std::string readElf(const Bytes& bytes, Elf* elf) {
  Reader in(bytes);
  if (!in.has(0, 52) || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') {
    return "not an ELF file";
  }
  if (bytes[4] != 1 || bytes[5] != 1) return "not a 32-bit little-endian ELF file";
  if (in.u16(16) != kElfExecutable || in.u16(18) != kElfMachine386) {
    return "not an i386 ELF executable";
  }
  elf->entry = in.u32(24);
  uint32_t phoff = in.u32(28);
  uint32_t shoff = in.u32(32);
  uint16_t phentsize = in.u16(42);
  uint16_t phnum = in.u16(44);
  uint16_t shentsize = in.u16(46);
  uint16_t shnum = in.u16(48);
  if (phnum == 0 || phentsize < 32 || !in.has(phoff, static_cast<uint64_t>(phnum) * phentsize)) {
    return "the program headers lie outside the file";
  }
  if (shnum == 0 || shentsize < 40 || !in.has(shoff, static_cast<uint64_t>(shnum) * shentsize)) {
    return "the section headers lie outside the file";
  }
  for (uint16_t i = 0; i < phnum; ++i) {
    uint32_t at = phoff + i * phentsize;
    // A segment of no memory would become an empty object, which checkLxImage refuses, so it is
    // dropped here together with headers that load nothing.
    if (in.u32(at) != kSegmentLoad || in.u32(at + 20) == 0) continue;
    Segment segment{in.u32(at + 8), in.u32(at + 4), in.u32(at + 16), in.u32(at + 20),
                    in.u32(at + 24)};
    if (!in.has(segment.fileOffset, segment.fileSize)) return "a segment lies outside the file";
    if (segment.fileSize > segment.memorySize) return "a segment holds more than its size";
    // LX objects must begin on 64 KB boundaries and the addresses are taken over as they are, so
    // the linker has to place the segments that way; 0x10000 passes, 0x11000 does not.
    if (segment.address % kLxObjectAlignment != 0) {
      return "the segment at " + hex(segment.address) + " does not begin on a 64 KB boundary";
    }
    elf->segments.push_back(segment);
  }
  if (elf->segments.empty()) return "no loadable segment";
  // The order matters twice: the overlap test below compares neighbours only, and bindElf takes
  // the last segment as the highest one when it places the stack.
  std::sort(elf->segments.begin(), elf->segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (size_t i = 1; i < elf->segments.size(); ++i) {
    const Segment& before = elf->segments[i - 1];
    if (static_cast<uint64_t>(before.address) + before.memorySize > elf->segments[i].address) {
      return "the segments at " + hex(before.address) + " and " + hex(elf->segments[i].address) +
             " overlap";
    }
  }
  for (uint16_t i = 0; i < shnum; ++i) {
    uint32_t at = shoff + i * shentsize;
    Section section{in.u32(at + 4),  in.u32(at + 8),  in.u32(at + 12), in.u32(at + 16),
                    in.u32(at + 20), in.u32(at + 24), in.u32(at + 28), in.u32(at + 36)};
    // A section without bits takes no room in the file, so its offset and size need not fit there.
    // Such sections are still stored, as is the null section, or the indices of those behind them
    // would shift.
    if (section.type != 8 /* no bits */ && section.type != 0 &&
        !in.has(section.offset, section.size)) {
      return "a section lies outside the file";
    }
    elf->sections.push_back(section);
  }
  return "";
}

// Looks up entry index of the symbol table in section number symbols, then its name through the
// string table that the section's link field names. Returns "" or the reason it failed.
std::string symbolAt(const Bytes& bytes, const Elf& elf, uint32_t symbols, uint32_t index,
                     Symbol* symbol) {
  Reader in(bytes);
  if (symbols >= elf.sections.size()) return "a relocation names no symbol table";
  const Section& table = elf.sections[symbols];
  if (table.type != kSectionSymbols && table.type != 11 /* dynamic symbols */) {
    return "a relocation names no symbol table";
  }
  // An entry size of 0 falls back to the 16 bytes of a 32-bit ELF symbol: the name's offset at 0,
  // the value at 4 and the section number at 14.
  uint32_t entry = table.entrySize != 0 ? table.entrySize : 16;
  if (static_cast<uint64_t>(index + 1) * entry > table.size) return "a symbol index is too large";
  uint32_t at = table.offset + index * entry;
  if (table.link >= elf.sections.size()) return "a symbol table has no names";
  const Section& names = elf.sections[table.link];
  uint32_t name = in.u32(at);
  if (name >= names.size) return "a symbol's name lies outside its table";
  symbol->name.clear();
  // The name ends at its zero byte or at the end of the string table, whichever comes first, so a
  // table without a last zero does not lead the loop beyond it.
  for (uint32_t p = names.offset + name; p < names.offset + names.size && bytes[p] != 0; ++p) {
    symbol->name += static_cast<char>(bytes[p]);
  }
  symbol->value = in.u32(at + 4);
  symbol->section = in.u16(at + 14);
  return "";
}

// Compares the whole name, case included, with each table entry in turn. A null result is how
// bindElf tells a truly undefined symbol from a system call.
const Os2Ordinal* kernelCall(const std::string& name) {
  for (const Os2Ordinal& call : kOs2Ordinals) {
    if (name == call.name) return &call;
  }
  return nullptr;
}

void put16(Bytes* bytes, uint16_t value) {
  uint8_t field[2];
  encodeFixed16(field, value);
  bytes->insert(bytes->end(), field, field + 2);
}

void put32(Bytes* bytes, uint32_t value) {
  uint8_t field[4];
  encodeFixed32(field, value);
  bytes->insert(bytes->end(), field, field + 4);
}

// The objects of the program: the segments, then the stack.
struct Object {
  uint32_t address;
  uint32_t size;      // virtual size
  uint32_t fileSize;  // bytes with data in the file
  uint32_t flags;
  uint32_t firstPage;  // index of its first page in the object page table (1-based)
  uint32_t pages;      // its page table entries
  const uint8_t* data;
};

// The object (1-based) holding address; an address just past an object's
// end belongs to it when no other object begins there.
uint32_t objectOf(const std::vector<Object>& objects, uint32_t address) {
  // The objects that really contain the address come first, and only then those that end at it.
  // With one object at 10000h of size 10000h and the next at 20000h, the address 20000h yields 2;
  // without the second object it yields 1. A result of 0 means no object, so callers must test it
  // before they subtract 1 to index.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (address >= objects[i].address && address - objects[i].address < objects[i].size) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (address == objects[i].address + objects[i].size) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

// Builds a tiny DOS program padded to kLxHeaderOffset bytes. With a header of four paragraphs DOS
// loads from offset 40h, so the code starts at 0 of its segment and the message follows its 14
// bytes at 0Eh, the address in the mov dx instruction. A change in the code's length must change
// that operand as well.
Bytes dosStub() {
  Bytes stub(kLxHeaderOffset, 0);
  const uint32_t kCodeAt = 0x40;
  // push cs; pop ds; mov dx, message; mov ah, 9; int 21h; mov ax, 4C01h; int 21h
  const uint8_t code[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                          0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  std::copy(code, code + sizeof code, stub.begin() + kCodeAt);
  // The string's closing zero is left out, since DOS function 9 stops at the "$".
  std::copy(kStubMessage, kStubMessage + sizeof kStubMessage - 1,
            stub.begin() + kCodeAt + sizeof code);
  stub[0] = 'M';
  stub[1] = 'Z';
  encodeFixed16(&stub[0x02], kLxHeaderOffset % 512);  // bytes in the last page
  encodeFixed16(&stub[0x04], 1);                      // pages
  encodeFixed16(&stub[0x08], kCodeAt / 16);           // header paragraphs
  encodeFixed16(&stub[0x0A], 0x10);                   // extra paragraphs needed
  encodeFixed16(&stub[0x0C], 0xFFFF);                 // extra paragraphs wanted
  encodeFixed16(&stub[0x10], 0x100);                  // SP
  encodeFixed16(&stub[0x18], 0x40);                   // relocations: a new-format program
  encodeFixed32(&stub[0x3C], kLxHeaderOffset);
  return stub;
}

}  // namespace

// Does the whole conversion. The ELF file must have been linked with its relocations kept, because
// they are the only source of fixups. On any error the image is left empty, but the fixup counts
// in the summary may already have risen, so error has to be looked at first.
BindResult bindElf(const Bytes& elf, const BindOptions& options) {
  BindResult result;
  Elf image;
  result.error = readElf(elf, &image);
  if (!result.error.empty()) return result;

  std::vector<Object> objects;
  for (const Segment& segment : image.segments) {
    Object object{};
    object.address = segment.address;
    object.size = segment.memorySize;
    object.fileSize = segment.fileSize;
    object.flags = kObject32Bit;
    object.flags |= kObjectReadable;
    if (segment.flags & kSegmentWritable) object.flags |= kObjectWritable;
    if (segment.flags & kSegmentExecutable) object.flags |= kObjectExecutable;
    object.data = elf.data() + segment.fileOffset;
    objects.push_back(object);
  }
  // An internal fixup stores the object number in one byte. With the stack object added below, 250
  // segments make 251 objects, which still fits.
  if (objects.size() > 250) {
    result.error = "too many segments";
    return result;
  }
  // At least one page, rounded up to whole pages: a request of 0 gives 4096, and 5000 gives (5000
  // + 4095) & ~4095 = 8192.
  uint32_t stackSize =
      (std::max<uint32_t>(options.stackSize, kLxPageSize) + kLxPageSize - 1) & ~(kLxPageSize - 1);
  {
    const Object& last = objects.back();
    // The stack begins at the next 64 KB boundary behind the last segment: address 20000h with
    // size 1234h gives 30000h. The sum is 64 bits wide so that a segment near the top of the
    // address space is refused and does not wrap to a low address.
    uint64_t top = (static_cast<uint64_t>(last.address) + last.size + kLxObjectAlignment - 1) &
                   ~static_cast<uint64_t>(kLxObjectAlignment - 1);
    if (top + stackSize > 0x20000000u) {
      result.error = "the program does not fit below 512 MB";
      return result;
    }
    // fileSize stays 0 and data null, so the stack gets no page table entries, can hold no fixup
    // and adds no bytes to the image.
    Object stack{};
    stack.address = static_cast<uint32_t>(top);
    stack.size = stackSize;
    stack.flags = kObject32Bit | kObjectReadable | kObjectWritable;
    objects.push_back(stack);
  }
  uint32_t pageCount = 0;
  for (Object& object : objects) {
    object.firstPage = pageCount + 1;
    // Only bytes present in the file get pages. An object with a fileSize of 5000 has two,
    // whatever its virtual size; one with 0 has none, and its firstPage is merely the next free
    // number.
    object.pages = (object.fileSize + kLxPageSize - 1) / kLxPageSize;
    pageCount += object.pages;
  }
  // objectOf also accepts an address just past an object's end. Such an entry passes here but is
  // refused by checkLxImage, which wants the start below the object's size.
  uint32_t entryObject = objectOf(objects, image.entry);
  if (entryObject == 0 || (objects[entryObject - 1].flags & kObjectExecutable) == 0) {
    result.error = "the entry " + hex(image.entry) + " lies in no code";
    return result;
  }

  // ---- The fixups, page by page.
  std::vector<std::vector<Fixup>> pageFixups(pageCount);
  std::set<std::string> calls;
  // Files a fixup under the page that holds its first byte. The object is 1-based, and at must
  // have been checked to lie with all four bytes in the object's file data, as the relocation loop
  // does.
  auto addFixup = [&](uint32_t object, uint32_t at, uint8_t source, const Bytes& target) {
    const Object& o = objects[object - 1];
    uint32_t offset = at - o.address;
    uint32_t page = offset / kLxPageSize;
    uint32_t inPage = offset % kLxPageSize;
    pageFixups[o.firstPage - 1 + page].push_back({static_cast<int32_t>(inPage), source, target});
    // A field that crosses a page boundary is recorded in both pages, so that each page can be
    // fixed when it is loaded alone. A field at 1FFEh of its object gets offset 4094 in the
    // object's second page and -2 in its third.
    if (inPage + 4 > kLxPageSize && page + 1 < o.pages) {
      pageFixups[o.firstPage + page].push_back(
          {static_cast<int32_t>(inPage) - static_cast<int32_t>(kLxPageSize), source, target});
    }
  };
  Reader in(elf);
  for (const Section& relocations : image.sections) {
    if (relocations.type != kSectionRelocations) continue;
    if (relocations.info >= image.sections.size() ||
        (image.sections[relocations.info].flags & kSectionAllocated) == 0) {
      continue;  // relocations of what is not loaded (debugging information)
    }
    uint32_t entry = relocations.entrySize != 0 ? relocations.entrySize : 8;
    for (uint32_t at = relocations.offset; at + entry <= relocations.offset + relocations.size;
         at += entry) {
      uint32_t place = in.u32(at);
      uint32_t info = in.u32(at + 4);
      uint8_t type = static_cast<uint8_t>(info & 0xFF);
      if (type == kRelocNone) continue;
      if (type != kReloc32 && type != kRelocPc32 && type != kRelocPlt32) {
        result.error =
            "relocation type " + std::to_string(type) + " at " + hex(place) + " is not supported";
        return result;
      }
      uint32_t object = objectOf(objects, place);
      // The field is read from the file and a fixup needs a page, so all four bytes must have data
      // there: with a fileSize of 5000 the last offset accepted is 4996. This also turns away the
      // address just past an object that objectOf lets through.
      if (object == 0 || place - objects[object - 1].address + 4 > objects[object - 1].fileSize) {
        result.error = "a relocation at " + hex(place) + " lies outside the program's bytes";
        return result;
      }
      const Object& source = objects[object - 1];
      uint32_t field = decodeFixed32(source.data + (place - source.address));
      Symbol symbol;
      // The low byte of info was the type; the upper 24 bits are the symbol's index in the table
      // that the relocation section links to.
      result.error = symbolAt(elf, image, relocations.link, info >> 8, &symbol);
      if (!result.error.empty()) return result;
      // The PC32 and PLT32 kinds are treated alike, since both hold a distance from the field.
      bool relative = type != kReloc32;
      if (symbol.section == kSymbolUndefined) {
        const Os2Ordinal* call = kernelCall(symbol.name);
        if (call == nullptr) {
          result.error = "undefined symbol " + (symbol.name.empty() ? "(unnamed)" : symbol.name) +
                         " is not a kernel call";
          return result;
        }
        calls.insert(call->name);
        // The linker took the symbol as 0: the field holds the addend (less
        // the place, for a relative one), which the fixup carries on.
        uint32_t additive = relative ? field + place + 4 : field;
        Bytes target;
        target.push_back(1);  // DOSCALLS, the first import module
        put16(&target, call->ordinal);
        uint8_t flags = kTargetImportOrdinal;
        if (additive != 0) {
          flags |= kTargetAdditive | kTarget32Additive;
          put32(&target, additive);
        }
        // The flags go in last because they depend on whether an additive follows, yet addFixup
        // and the record writer expect them as the first byte.
        target.insert(target.begin(), flags);
        addFixup(object, place, relative ? kSource32SelfRelative : kSource32Offset, target);
        // Counts references and not records: a field split over two pages adds one here but two
        // records to the file.
        ++result.summary.importFixups;
        continue;
      }
      if (symbol.section == kSymbolAbsolute) {
        if (relative) {
          result.error =
              "a relative reference at " + hex(place) + " to the absolute symbol " + symbol.name;
          return result;
        }
        continue;  // the value stands wherever the program is
      }
      // The linker has already stored the final value, so the target's address is the field
      // itself, or for a relative one the field plus the address of the byte behind it.
      uint32_t address = relative ? field + place + 4 : field;
      uint32_t targetObject = objectOf(objects, address);
      // The symbol's own section decides where two objects touch. If object 1 covers 10000h up to
      // 20000h and object 2 begins there, an end marker of object 1 has the address 20000h, which
      // objectOf alone would give to object 2. The section wins only while the address lies within
      // its object or just at the end; otherwise the address decides.
      if (symbol.section < image.sections.size()) {
        uint32_t bySection = objectOf(objects, image.sections[symbol.section].address);
        if (bySection != 0 && address >= objects[bySection - 1].address &&
            address <= objects[bySection - 1].address + objects[bySection - 1].size) {
          targetObject = bySection;
        }
      }
      if (targetObject == 0) {
        result.error =
            "the reference at " + hex(place) + " to " + symbol.name + " points outside the program";
        return result;
      }
      // Both ends move together when they share an object, so the linker's distance remains right
      // and no fixup is needed. Between two objects one is still written.
      if (relative && targetObject == object) continue;  // the distance stays as it is
      Bytes target;
      target.push_back(kTargetInternal | kTarget32Offset);
      target.push_back(static_cast<uint8_t>(targetObject));
      // The target is given as an offset in its object, so the loader can add whatever base that
      // object receives.
      put32(&target, address - objects[targetObject - 1].address);
      addFixup(object, place, relative ? kSource32SelfRelative : kSource32Offset, target);
      ++result.summary.internalFixups;
    }
  }
  // Each page's imports first, then its internal fixups, each by offset.
  for (std::vector<Fixup>& fixups : pageFixups) {
    // The checker refuses an import that follows an internal fixup on the same page, so this
    // grouping is required. The negative offsets of fields begun on the page before sort to the
    // front of their group.
    std::stable_sort(fixups.begin(), fixups.end(), [](const Fixup& a, const Fixup& b) {
      if (a.import() != b.import()) return a.import();
      return a.offset < b.offset;
    });
  }

  // ---- The tables.
  Bytes loader;  // object table, object page table, resident names, entry table
  // Table offsets count from the LX header, and the loader section starts right behind it. Each
  // later offset is this plus the loader's size at that moment, so it must be taken just before
  // its table is appended.
  const uint32_t objectTable = kLxHeaderSize;
  uint32_t dataOffset = 0;
  for (const Object& object : objects) {
    put32(&loader, object.size);
    put32(&loader, object.address);
    put32(&loader, object.flags);
    put32(&loader, object.firstPage);
    put32(&loader, object.pages);
    put32(&loader, 0);
  }
  const uint32_t pageTable = objectTable + static_cast<uint32_t>(loader.size());
  for (const Object& object : objects) {
    for (uint32_t page = 0; page < object.pages; ++page) {
      // Pages are full except an object's last one: a fileSize of 5000 gives 4096 and then 904.
      // The data offsets run on without gaps, which is how the bytes are written at the end.
      uint32_t size = std::min(kLxPageSize, object.fileSize - page * kLxPageSize);
      put32(&loader, dataOffset);
      put16(&loader, static_cast<uint16_t>(size));
      put16(&loader, 0);  // a page of data in the file
      dataOffset += size;
    }
  }
  const uint32_t residentNames = objectTable + static_cast<uint32_t>(loader.size());
  // The length is stored in one byte, and the cut at 127 keeps it well within that. An empty name
  // would write a length of 0, which ends the table at once and makes the check fail.
  std::string name = options.moduleName.substr(0, 127);
  loader.push_back(static_cast<uint8_t>(name.size()));
  loader.insert(loader.end(), name.begin(), name.end());
  // The ordinal 0 of the module's own name, then a zero length that ends the table.
  put16(&loader, 0);
  loader.push_back(0);
  const uint32_t entryTable = objectTable + static_cast<uint32_t>(loader.size());
  loader.push_back(0);  // no entry points besides the start

  Bytes fixupSection;  // fixup page table, fixup records, import modules, import procedures
  const uint32_t fixupPageTable = objectTable + static_cast<uint32_t>(loader.size());
  Bytes records;
  std::vector<uint32_t> recordStarts;
  for (const std::vector<Fixup>& fixups : pageFixups) {
    recordStarts.push_back(static_cast<uint32_t>(records.size()));
    for (const Fixup& fixup : fixups) {
      records.push_back(fixup.source);
      records.push_back(fixup.target[0]);
      put16(&records, static_cast<uint16_t>(static_cast<int16_t>(fixup.offset)));
      records.insert(records.end(), fixup.target.begin() + 1, fixup.target.end());
    }
  }
  // One start more than there are pages, so that each page's records end where the next entry
  // says. Pages with 9, 0 and 7 bytes of records give 0, 9, 9, 16.
  recordStarts.push_back(static_cast<uint32_t>(records.size()));
  for (uint32_t start : recordStarts) put32(&fixupSection, start);
  const uint32_t fixupRecords = fixupPageTable + static_cast<uint32_t>(fixupSection.size());
  fixupSection.insert(fixupSection.end(), records.begin(), records.end());
  const uint32_t importModules = fixupPageTable + static_cast<uint32_t>(fixupSection.size());
  fixupSection.push_back(sizeof kOs2KernelModule - 1);
  fixupSection.insert(fixupSection.end(), kOs2KernelModule,
                      kOs2KernelModule + sizeof kOs2KernelModule - 1);
  const uint32_t importProcedures = fixupPageTable + static_cast<uint32_t>(fixupSection.size());
  fixupSection.push_back(0);  // every import is by ordinal

  Bytes header(kLxHeaderSize, 0);
  uint8_t* h = header.data();
  h[0] = 'L';
  h[1] = 'X';
  encodeFixed16(h + 0x08, 2);  // an 80386
  encodeFixed16(h + 0x0A, 1);  // OS/2
  encodeFixed32(h + 0x0C, options.version);
  encodeFixed32(h + 0x10, kModuleWindowCompatible);
  encodeFixed32(h + 0x14, pageCount);
  encodeFixed32(h + 0x18, entryObject);
  encodeFixed32(h + 0x1C, image.entry - objects[entryObject - 1].address);
  // The stack was added last, so the number of objects is also its 1-based number. The initial
  // stack pointer next to it is the object's full size, the end from which it grows down.
  encodeFixed32(h + 0x20, static_cast<uint32_t>(objects.size()));
  encodeFixed32(h + 0x24, stackSize);
  encodeFixed32(h + 0x28, kLxPageSize);
  encodeFixed32(h + 0x30, static_cast<uint32_t>(fixupSection.size()));
  encodeFixed32(h + 0x38, static_cast<uint32_t>(loader.size()));
  encodeFixed32(h + 0x40, objectTable);
  encodeFixed32(h + 0x44, static_cast<uint32_t>(objects.size()));
  encodeFixed32(h + 0x48, pageTable);
  encodeFixed32(h + 0x58, residentNames);
  encodeFixed32(h + 0x5C, entryTable);
  encodeFixed32(h + 0x68, fixupPageTable);
  encodeFixed32(h + 0x6C, fixupRecords);
  encodeFixed32(h + 0x70, importModules);
  encodeFixed32(h + 0x74, 1);
  encodeFixed32(h + 0x78, importProcedures);
  // This position and that of the non-resident names count from the start of the file, unlike the
  // table offsets, so the stub's length goes in as well. It is rounded up to 16, for example from
  // 1234h to 1240h, and the gap is filled with zeros when the image is put together.
  uint32_t dataPages = kLxHeaderOffset + kLxHeaderSize + static_cast<uint32_t>(loader.size()) +
                       static_cast<uint32_t>(fixupSection.size());
  dataPages = (dataPages + 15) & ~15u;
  encodeFixed32(h + 0x80, dataPages);
  // The non-resident name table, behind the pages: the description, then
  // the end of the table.
  Bytes nonResident;
  std::string description =
      (options.description.empty() ? name : options.description).substr(0, 127);
  nonResident.push_back(static_cast<uint8_t>(description.size()));
  nonResident.insert(nonResident.end(), description.begin(), description.end());
  put16(&nonResident, 0);
  nonResident.push_back(0);
  encodeFixed32(h + 0x88, dataPages + dataOffset);
  encodeFixed32(h + 0x8C, static_cast<uint32_t>(nonResident.size()));

  Bytes& out = result.image;
  out = dosStub();
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), loader.begin(), loader.end());
  out.insert(out.end(), fixupSection.begin(), fixupSection.end());
  out.resize(dataPages, 0);
  for (const Object& object : objects) {
    // Each object's bytes go out in one piece, in the order in which the page table gave out its
    // offsets. Changing one order without the other would make pages load the wrong data.
    out.insert(out.end(), object.data, object.data + object.fileSize);
  }
  out.insert(out.end(), nonResident.begin(), nonResident.end());

  // Everything written above is read back through the checker, so a rule broken in the layout
  // shows up here instead of when OS/2 loads the program.
  result.error = checkLxImage(out);
  if (!result.error.empty()) {
    result.error = "the program as written fails its check: " + result.error;
    out.clear();
    return result;
  }
  BindSummary& summary = result.summary;
  summary.fileSize = static_cast<uint32_t>(out.size());
  // Stops before the last object, the stack, whose size is reported separately.
  for (size_t i = 0; i + 1 < objects.size(); ++i) {
    if (objects[i].flags & kObjectExecutable) {
      summary.codeSize += objects[i].size;
    } else {
      summary.dataSize += objects[i].size;
    }
  }
  summary.stackSize = stackSize;
  // The set has already removed repeats and sorted the names, so each kernel call is listed once
  // however many references it has.
  summary.calls.assign(calls.begin(), calls.end());
  return result;
}

// Reads a version as hundredths: "2.1" gives 210, "2.11" gives 211 and "3" gives 300. "2." and
// ".5" are refused, as is anything but digits around the point. With six digits at most before the
// point the largest result is 99999999, which fits 32 bits. On failure *version is left alone.
bool moduleVersion(const std::string& text, uint32_t* version) {
  size_t point = text.find('.');
  std::string major = text.substr(0, point);
  std::string minor = point == std::string::npos ? "" : text.substr(point + 1);
  if (major.empty() || major.size() > 6 || minor.size() > 2 ||
      (point != std::string::npos && minor.empty()) ||
      major.find_first_not_of("0123456789") != std::string::npos ||
      minor.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  uint32_t hundredths = minor.empty() ? 0 : static_cast<uint32_t>(std::stoul(minor));
  // A single digit stands for tenths, so "2.1" and "2.10" give the same version.
  if (minor.size() == 1) hundredths *= 10;
  *version = static_cast<uint32_t>(std::stoul(major)) * 100 + hundredths;
  return true;
}

// Returns "" for an image that keeps the rules, or else the first rule broken. The order of the
// tests counts: the table ranges are checked before entries are read through them, so a new test
// belongs behind the one that covers its bytes.
std::string checkLxImage(const Bytes& image) {
  const uint32_t kModuleTypeMask = 0x38000;
  const uint32_t kModuleNotLoadable = 0x2000;
  const uint32_t kModuleLibraryEntries = 0x40000004;  // per-process initialization, termination
  const uint32_t kModuleKnownFlags =
      0x0004 | 0x0010 | 0x0020 | 0x0300 | 0x2000 | 0x38000 | 0x40000000;
  const uint32_t kObjectKnownFlags = 0xF1FF & ~0x0200u;  // resident objects belong to drivers
  const uint32_t kPrivateArena = 0x20000000;             // 512 MB
  Reader in(image);
  if (!in.has(0, 0x40) || image[0] != 'M' || image[1] != 'Z') return "no MZ header";
  if (in.u16(0x18) < 0x40) return "the MZ header does not announce a new-format program";
  uint32_t lx = in.u32(0x3C);
  if (!in.has(lx, kLxHeaderSize) || image[lx] != 'L' || image[lx + 1] != 'X') {
    return "no LX header where offset 3Ch points";
  }
  if (image[lx + 2] != 0 || image[lx + 3] != 0)
    return "the byte or word order is not little-endian";
  if (in.u32(lx + 0x04) != 0) return "the format level is not 0";
  uint16_t cpu = in.u16(lx + 0x08);
  if (cpu != 2 && cpu != 3) return "the CPU type is not a 386 or a 486";
  if (in.u16(lx + 0x0A) != 1) return "the module is not for OS/2";
  uint32_t moduleFlags = in.u32(lx + 0x10);
  if ((moduleFlags & ~kModuleKnownFlags) != 0) return "reserved module flags are set";
  if ((moduleFlags & kModuleTypeMask) != 0) return "not a program module";
  if ((moduleFlags & kModuleNotLoadable) != 0) return "the module is marked not loadable";
  if ((moduleFlags & kModuleLibraryEntries) != 0) return "a program with a library's entries";
  if (in.u32(lx + 0x28) != kLxPageSize) return "the page size is not 4096";
  if (in.u32(lx + 0x2C) != 0) return "the page offset shift is not 0";
  uint32_t pageCount = in.u32(lx + 0x14);
  uint32_t fixupSize = in.u32(lx + 0x30);
  uint32_t loaderSize = in.u32(lx + 0x38);
  uint32_t objectTable = in.u32(lx + 0x40);
  uint32_t objectCount = in.u32(lx + 0x44);
  uint32_t pageTable = in.u32(lx + 0x48);
  uint32_t iteratedPages = in.u32(lx + 0x4C);
  uint32_t residentNames = in.u32(lx + 0x58);
  uint32_t entryTable = in.u32(lx + 0x5C);
  uint32_t fixupPages = in.u32(lx + 0x68);
  uint32_t fixupRecords = in.u32(lx + 0x6C);
  uint32_t importModules = in.u32(lx + 0x70);
  uint32_t importModuleCount = in.u32(lx + 0x74);
  uint32_t importProcedures = in.u32(lx + 0x78);
  uint32_t dataPages = in.u32(lx + 0x80);
  uint32_t nonResident = in.u32(lx + 0x88);
  uint32_t nonResidentSize = in.u32(lx + 0x8C);
  // For offsets that count from the LX header. dataPages and nonResident count from the start of
  // the file and are tested with in.has() directly.
  auto within = [&](uint32_t offset, uint64_t size) { return in.has(lx + offset, size); };
  // The loader section runs from the object table; the fixup section follows it.
  auto inLoader = [&](uint32_t offset, uint64_t size) {
    return offset >= objectTable &&
           offset + size <= static_cast<uint64_t>(objectTable) + loaderSize;
  };
  auto inFixups = [&](uint32_t offset, uint64_t size) {
    return offset >= fixupPages && offset + size <= static_cast<uint64_t>(fixupPages) + fixupSize;
  };
  if (!within(objectTable, loaderSize) || !within(fixupPages, fixupSize) ||
      fixupPages != objectTable + loaderSize) {
    return "the loader and fixup sections are not where the header says";
  }
  if (objectCount == 0 || !inLoader(objectTable, static_cast<uint64_t>(objectCount) * 24)) {
    return "the object table lies outside the file";
  }
  if (!within(pageTable, static_cast<uint64_t>(pageCount) * kPageEntrySize) ||
      !inLoader(pageTable, static_cast<uint64_t>(pageCount) * kPageEntrySize)) {
    return "the object page table lies outside the file";
  }
  if (iteratedPages != 0 && iteratedPages != dataPages) {
    return "the iterated pages are not among the data pages";
  }
  // The fixup page table must be followed at once by the records, as it has one entry per page and
  // one for the end. The other tables may leave gaps but must keep their order.
  if (fixupRecords != fixupPages + (pageCount + 1) * 4 || importModules < fixupRecords ||
      importProcedures < importModules || !inFixups(importProcedures, 1)) {
    return "the fixup tables are not in their order inside the fixup section";
  }
  if (static_cast<uint64_t>(dataPages) < static_cast<uint64_t>(lx) + fixupPages + fixupSize) {
    return "the pages overlap the tables";
  }

  // Name tables: entries of a length, the name and an ordinal, up to a 0.
  auto nameTableEnd = [&](uint32_t at, uint32_t end, std::string* first) -> uint32_t {
    first->clear();
    // Returns the position behind the closing 0, or 0 when the table runs past end or its first
    // name has an ordinal other than 0. A table with the one name "ABC" takes 1 + 3 + 2 + 1 = 7
    // bytes. An empty table succeeds with an empty first, so a caller that needs a name must test
    // for it.
    for (bool firstEntry = true;; firstEntry = false) {
      if (at >= end) return 0;
      uint8_t length = image[at];
      if (length == 0) return at + 1;
      if (at + 1 + length + 2 > end) return 0;
      if (firstEntry) {
        first->assign(image.begin() + at + 1, image.begin() + at + 1 + length);
        if (in.u16(at + 1 + length) != 0) return 0;
      }
      at += 1 + length + 2;
    }
  };
  std::string moduleName;
  if (!inLoader(residentNames, 1) ||
      nameTableEnd(lx + residentNames, lx + objectTable + loaderSize, &moduleName) == 0 ||
      moduleName.empty()) {
    return "the resident name table does not begin with the module's name";
  }
  if (nonResident != 0 || nonResidentSize != 0) {
    std::string description;
    if (!in.has(nonResident, nonResidentSize) ||
        nameTableEnd(nonResident, nonResident + nonResidentSize, &description) !=
            nonResident + nonResidentSize) {
      return "the non-resident name table is not where the header says";
    }
  }
  // The entry table: bundles of a count, a type and their entries, up to a 0.
  {
    if (!inLoader(entryTable, 1)) return "the entry table lies outside the loader section";
    uint32_t at = lx + entryTable;
    uint32_t end = lx + objectTable + loaderSize;
    while (true) {
      if (at >= end) return "the entry table does not end";
      uint8_t count = image[at];
      if (count == 0) break;
      if (at + 2 > end) return "the entry table does not end";
      // Bytes per entry for bundle types 0 to 4. Type 0 only skips ordinals and is two bytes long;
      // the others have a head of four bytes, so two entries of type 3 take 4 + 2 * 5 = 14.
      static const uint8_t kEntrySize[] = {0, 3, 5, 5, 7};
      uint8_t type = image[at + 1] & 0x7F;
      if (type > 4) return "an entry bundle of an unknown type";
      at += type == 0 ? 2 : 4 + static_cast<uint32_t>(count) * kEntrySize[type];
    }
  }

  if (importModuleCount != 1 || !inFixups(importModules, 1)) return "not one import module";
  uint32_t moduleLength = image[lx + importModules];
  if (!inFixups(importModules + 1, moduleLength) ||
      std::string(image.begin() + lx + importModules + 1,
                  image.begin() + lx + importModules + 1 + moduleLength) != kOs2KernelModule) {
    return "the import module is not DOSCALLS";
  }

  struct ObjectEntry {
    uint32_t size, base, flags;
  };
  // Kept for the tests of the start and the stack at the end, which name their objects by number.
  // The counters below carry the page count, the address limit and the file position from one
  // object to the next.
  std::vector<ObjectEntry> objectEntries;
  uint32_t pagesSeen = 0;
  uint32_t previousEnd = 0;
  uint32_t previousPageEnd = 0;
  for (uint32_t i = 0; i < objectCount; ++i) {
    std::string number = std::to_string(i + 1);
    uint32_t at = lx + objectTable + i * kObjectEntrySize;
    uint32_t size = in.u32(at);
    uint32_t base = in.u32(at + 4);
    uint32_t flags = in.u32(at + 8);
    uint32_t firstPage = in.u32(at + 12);
    uint32_t pages = in.u32(at + 16);
    objectEntries.push_back({size, base, flags});
    if (in.u32(at + 20) != 0) return "the reserved field of object " + number + " is not 0";
    if ((flags & ~kObjectKnownFlags) != 0) return "object " + number + " has flags of no program";
    if (size == 0) return "object " + number + " is empty";
    if (base % kLxObjectAlignment != 0) {
      return "object " + number + " does not begin on a 64 KB boundary";
    }
    if (base < previousEnd) return "object " + number + " shares a 64 KB block with the one before";
    if (static_cast<uint64_t>(base) + size > kPrivateArena) {
      return "object " + number + " lies above 512 MB";
    }
    // Rounded up to the next 64 KB, so two objects may not share a block even if their bytes are
    // apart: base 10000h with size 1234h makes 20000h the lowest base for the next.
    previousEnd = static_cast<uint32_t>(
        (static_cast<uint64_t>(base) + size + kLxObjectAlignment - 1) & ~(kLxObjectAlignment - 1));
    // The size rounded up to pages is the limit: 5000 bytes allow two pages, as 8192 is not above
    // 9095, but not three. Fewer pages are fine, as for a stack or zeroed data.
    if (static_cast<uint64_t>(pages) * kLxPageSize >
        static_cast<uint64_t>(size) + kLxPageSize - 1) {
      return "object " + number + " has more pages than its size";
    }
    // Objects must number their pages consecutively, in table order and without gaps. One without
    // pages may carry any first page, since nothing is looked up through it.
    if (pages > 0 && (firstPage != pagesSeen + 1 || firstPage + pages - 1 > pageCount)) {
      return "the pages of object " + number + " are not where they belong";
    }
    pagesSeen += pages;
    for (uint32_t page = 0; page < pages; ++page) {
      std::string pageNumber = std::to_string(firstPage + page);
      uint32_t entry = lx + pageTable + (firstPage - 1 + page) * kPageEntrySize;
      uint32_t offset = in.u32(entry);
      uint16_t dataSize = in.u16(entry + 4);
      bool last = page + 1 == pages;
      if (in.u16(entry + 6) != 0 || dataSize > kLxPageSize || (!last && dataSize != kLxPageSize) ||
          !in.has(static_cast<uint64_t>(dataPages) + offset, dataSize)) {
        return "page " + pageNumber + " lies outside the file";
      }
      // Pages must lie in the file in the order of their numbers; gaps between them are allowed.
      if (offset < previousPageEnd) return "page " + pageNumber + " overlaps the one before";
      previousPageEnd = offset + dataSize;
      uint32_t fixupEntry = lx + fixupPages + (firstPage - 1 + page) * 4;
      // This page's entry and the next one bound its records. The entry after the last page exists
      // too, so the last page needs no special case.
      uint32_t from = in.u32(fixupEntry);
      uint32_t to = in.u32(fixupEntry + 4);
      if (from > to || !inFixups(fixupRecords + static_cast<uint64_t>(from), to - from) ||
          fixupRecords + static_cast<uint64_t>(to) > importModules) {
        return "the fixups of page " + pageNumber + " lie outside the file";
      }
      uint32_t p = lx + fixupRecords + from;
      uint32_t end = lx + fixupRecords + to;
      bool internalSeen = false;
      while (p < end) {
        if (p + 4 > end) return "a fixup record is cut short";
        uint8_t source = image[p];
        uint8_t targetFlags = image[p + 1];
        // Read as signed, so that FFFEh means -2, two bytes before this page. The first page of an
        // object has none before it, so negative values are refused there; on others the lowest is
        // -3, where just one byte of the field is left.
        int16_t where = static_cast<int16_t>(in.u16(p + 2));
        p += 4;
        if (source != kSource32Offset && source != kSource32SelfRelative) {
          return "a fixup of an unknown kind";
        }
        if ((targetFlags & 0x08) != 0) return "a fixup with a reserved target flag";
        // A field may run on into the next page of its object, which then
        // holds the same fixup at a negative offset.
        if (where < (page == 0 ? 0 : -3) || where >= static_cast<int32_t>(dataSize) ||
            (last && where + 4 > static_cast<int32_t>(dataSize))) {
          return "a fixup at " + std::to_string(where) + " lies outside page " + pageNumber;
        }
        // From here on the record's length depends on its flags: the object or module number takes
        // one or two bytes, then come the target field and the additive. The internal fixups
        // bindElf writes are 9 bytes long, its imports 7, or 11 with an additive.
        uint32_t numberSize = (targetFlags & 0x40) ? 2 : 1;
        if (p + numberSize > end) return "a fixup record is cut short";
        uint32_t target = numberSize == 2 ? in.u16(p) : image[p];
        p += numberSize;
        uint32_t fieldSize = 0;
        if ((targetFlags & 3) == kTargetInternal) {
          if (target == 0 || target > objectCount) return "an internal fixup to no object";
          internalSeen = true;
          fieldSize = (targetFlags & kTarget32Offset) ? 4 : 2;
        } else if ((targetFlags & 3) == kTargetImportOrdinal) {
          if (target == 0 || target > importModuleCount) return "an import from no module";
          if (internalSeen) {
            return "an import after an internal fixup on page " + pageNumber;
          }
          // An ordinal takes one, four or two bytes, and the flag for one byte is tested first.
          fieldSize = (targetFlags & 0x80) ? 1 : (targetFlags & kTarget32Offset) ? 4 : 2;
        } else {
          return "a fixup of an unknown target kind";
        }
        if (targetFlags & kTargetAdditive) fieldSize += (targetFlags & kTarget32Additive) ? 4 : 2;
        if (p + fieldSize > end) return "a fixup record is cut short";
        p += fieldSize;
      }
    }
  }
  if (pagesSeen != pageCount) return "the module's page count is not its objects'";
  // The extra entry behind the last page has to equal the size of all the records, so no bytes are
  // left over before the import module table.
  if (in.u32(lx + fixupPages + pageCount * 4) != importModules - fixupRecords) {
    return "the fixup records do not end where the fixup page table says";
  }

  uint32_t eipObject = in.u32(lx + 0x18);
  uint32_t espObject = in.u32(lx + 0x20);
  if (eipObject == 0 || eipObject > objectCount || espObject == 0 || espObject > objectCount) {
    return "the start or the stack lies in no object";
  }
  const ObjectEntry& code = objectEntries[eipObject - 1];
  // The start must be strictly inside its object. The stack pointer tested below may equal the
  // object's size, because a push lowers it before it stores.
  if ((code.flags & kObjectExecutable) == 0 || in.u32(lx + 0x1C) >= code.size) {
    return "the start lies in no code";
  }
  const ObjectEntry& stack = objectEntries[espObject - 1];
  if ((stack.flags & kObjectWritable) == 0 || (stack.flags & kObjectExecutable) != 0 ||
      in.u32(lx + 0x24) > stack.size) {
    return "the stack lies in no writable data";
  }
  return "";
}

}  // namespace lxbind
