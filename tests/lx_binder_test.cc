// The binder of KADE.EXE on small ELF images made here: the objects and the
// stack, the fixups it writes for each kind of reference and their order, the
// description and version, a field that runs into the next page, the
// references and layouts it refuses, and the check of what it writes.
#include "buildtools/lx_binder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/coding.h"

namespace {

using lxbind::Bytes;

// The two addresses lie on successive 64 KB boundaries, the layout the binder accepts. Code longer
// than 64 KB would run into the data.
const uint32_t kCodeAddress = 0x10000;
const uint32_t kDataAddress = 0x20000;
// The i386 relocation types: 1 stores symbol plus addend, 2 stores symbol plus addend minus the
// place. The tests put the already computed value into the code with setField, so a relocation
// only says where the field is and what it refers to.
const uint8_t kReloc32 = 1;
const uint8_t kRelocPc32 = 2;

// The section is written unchanged as the symbol's section index, so 1 and 2 must agree with the
// order of the section table in elfImage.
struct TestSymbol {
  std::string name;
  uint32_t value;
  uint16_t section;  // 0 undefined, 1 .text, 2 .data
};

// The place is a virtual address, as in a linked executable, and not an offset into the code: byte
// 11h of the code is 0x10011.
struct TestReloc {
  uint32_t place;
  uint8_t type;
  uint32_t symbol;  // index into the symbols, 1-based (0 is the null symbol)
};

// The shifts write the low byte first, so the image is little-endian whatever machine runs the
// test.
void put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An i386 ELF executable: the code at 10000h, the data (with dataMemory
// bytes in memory) at 20000h, one relocation section for the code.
Bytes elfImage(const Bytes& code, const Bytes& data, uint32_t dataMemory,
               const std::vector<TestSymbol>& symbols, const std::vector<TestReloc>& relocs,
               uint32_t entry = kCodeAddress, uint32_t dataAddress = kDataAddress) {
  // The leading zero byte makes name offset 0 the empty name, and the 16 zero bytes of symtab are
  // the null symbol. The first TestSymbol therefore gets index 1, which the relocations count on.
  Bytes strtab(1, 0);
  Bytes symtab(16, 0);
  for (const TestSymbol& s : symbols) {
    put32(&symtab, static_cast<uint32_t>(strtab.size()));
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
    put32(&symtab, s.value);
    put32(&symtab, 0);
    symtab.push_back(0x10);  // global
    symtab.push_back(0);
    put16(&symtab, s.section);
  }
  Bytes rel;
  for (const TestReloc& r : relocs) {
    put32(&rel, r.place);
    // The symbol index goes above the 8-bit type: symbol 2 with type 1 gives 0x201.
    put32(&rel, (r.symbol << 8) | r.type);
  }
  const uint32_t kHeaders = 52 + 2 * 32;
  uint32_t codeAt = 0x1000;
  // The code's room in the file is rounded up to whole pages: 64 bytes put the data at 0x2000,
  // 4200 bytes at 0x3000. What follows the data is packed without padding, so the offsets here
  // must be added up in the same order as the parts are appended below.
  uint32_t dataAt = codeAt + static_cast<uint32_t>((code.size() + 0xFFF) & ~0xFFFu);
  uint32_t relAt = dataAt + static_cast<uint32_t>(data.size());
  uint32_t symAt = relAt + static_cast<uint32_t>(rel.size());
  uint32_t strAt = symAt + static_cast<uint32_t>(symtab.size());
  uint32_t shAt = strAt + static_cast<uint32_t>(strtab.size());
  Bytes elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16(&elf, 2);
  put16(&elf, 3);
  put32(&elf, 1);
  put32(&elf, entry);
  put32(&elf, 52);
  put32(&elf, shAt);
  put32(&elf, 0);
  put16(&elf, 52);
  put16(&elf, 32);
  put16(&elf, 2);
  put16(&elf, 40);
  put16(&elf, 6);
  // There is no section name table, and each section's name offset is 0 too, so sections can be
  // told apart only by type, flags and links.
  put16(&elf, 0);
  for (int i = 0; i < 2; ++i) {
    bool isCode = i == 0;
    put32(&elf, 1);
    put32(&elf, isCode ? codeAt : dataAt);
    put32(&elf, isCode ? kCodeAddress : dataAddress);
    put32(&elf, isCode ? kCodeAddress : dataAddress);
    put32(&elf, static_cast<uint32_t>(isCode ? code.size() : data.size()));
    // A dataMemory larger than the data makes a zero-filled tail that takes no bytes in the file.
    put32(&elf, isCode ? static_cast<uint32_t>(code.size()) : dataMemory);
    put32(&elf, isCode ? 5 : 6);
    put32(&elf, 0x1000);
  }
  // Ensures that the fields written one by one add up to the ELF header and two program headers,
  // 116 bytes. A field too many or too few would shift what comes after it.
  EXPECT_EQ(elf.size(), kHeaders);
  elf.resize(codeAt, 0);
  elf.insert(elf.end(), code.begin(), code.end());
  elf.resize(dataAt, 0);
  elf.insert(elf.end(), data.begin(), data.end());
  elf.insert(elf.end(), rel.begin(), rel.end());
  elf.insert(elf.end(), symtab.begin(), symtab.end());
  elf.insert(elf.end(), strtab.begin(), strtab.end());
  struct Sh {
    uint32_t type, flags, addr, offset, size, link, info, entsize;
  };
  // The position in this array is the section index. The relocations link to the symbols at 4 and
  // apply to the code at 1; the symbols link to their names at 5, and their info of 1 is the first
  // symbol that is not local.
  const Sh sections[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1, 6, kCodeAddress, codeAt, static_cast<uint32_t>(code.size()), 0, 0, 0},
      {1, 3, dataAddress, dataAt, static_cast<uint32_t>(data.size()), 0, 0, 0},
      {9, 0x40, 0, relAt, static_cast<uint32_t>(rel.size()), 4, 1, 8},
      {2, 0, 0, symAt, static_cast<uint32_t>(symtab.size()), 5, 1, 16},
      {3, 0, 0, strAt, static_cast<uint32_t>(strtab.size()), 0, 0, 0},
  };
  for (const Sh& s : sections) {
    put32(&elf, 0);
    put32(&elf, s.type);
    put32(&elf, s.flags);
    put32(&elf, s.addr);
    put32(&elf, s.offset);
    put32(&elf, s.size);
    put32(&elf, s.link);
    put32(&elf, s.info);
    put32(&elf, 1);
    put32(&elf, s.entsize);
  }
  return elf;
}

// A field of the code: the 4 bytes at offset set to value.
void setField(Bytes* code, uint32_t offset, uint32_t value) {
  // This overwrites bytes already there, so offset + 4 must not exceed the code's size.
  encodeFixed32(&(*code)[offset], value);
}

// The LX header's fields and one page's fixup records.
struct Lx {
  // Only a reference is kept, so the image must outlive the reader. Nothing here checks bounds;
  // the tests first assert that binding gave no error.
  const Bytes& image;
  uint32_t header;
  explicit Lx(const Bytes& b) : image(b), header(decodeFixed32(&b[0x3C])) {}
  uint32_t field(uint32_t offset) const { return decodeFixed32(&image[header + offset]); }
  // Objects are numbered from 1 and take 24 bytes each. Within an entry, offset 0 is the size, 4
  // the base, 8 the flags and 16 the number of pages.
  uint32_t object(uint32_t number, uint32_t offset) const {
    return decodeFixed32(&image[header + field(0x40) + (number - 1) * 24 + offset]);
  }
  Bytes fixups(uint32_t page) const {  // page 1-based
    // The table holds one entry more than there are pages: a page's records run from its own entry
    // to the next one, and two equal entries mean a page without fixups.
    uint32_t table = header + field(0x68);
    uint32_t from = decodeFixed32(&image[table + (page - 1) * 4]);
    uint32_t to = decodeFixed32(&image[table + page * 4]);
    uint32_t records = header + field(0x6C);
    return Bytes(image.begin() + records + from, image.begin() + records + to);
  }
};

TEST(LxBinderTest, MakesTheObjectsTheStackAndEachKindOfFixup) {
  Bytes code(64, 0x90);
  Bytes data(16, 0);
  // 10h: call DosExit; 20h: the address of DosWrite; 08h: the address of the
  // data's byte 8; 28h: a call within the code, which needs no fixup.
  setField(&code, 0x11, static_cast<uint32_t>(-4) - (kCodeAddress + 0x11));
  setField(&code, 0x20, 0);
  setField(&code, 0x08, kDataAddress + 8);
  // The distance is counted from the end of the field: 10h - 2Ch = -28. Both ends lie in the same
  // object, so it stays right wherever that object is loaded.
  setField(&code, 0x28, 0x10 - (0x28 + 4));
  std::vector<TestSymbol> symbols = {{"DosExit", 0, 0},
                                     {"DosWrite", 0, 0},
                                     {"table", kDataAddress, 2},
                                     {"start", kCodeAddress + 0x10, 1}};
  std::vector<TestReloc> relocs = {{kCodeAddress + 0x11, kRelocPc32, 1},
                                   {kCodeAddress + 0x20, kReloc32, 2},
                                   {kCodeAddress + 0x08, kReloc32, 3},
                                   {kCodeAddress + 0x28, kRelocPc32, 4}};
  Bytes elf = elfImage(code, data, 0x1800, symbols, relocs, kCodeAddress + 0x10);
  lxbind::BindOptions options;
  options.stackSize = 10000;
  options.description = "test 2.5";
  // The minor part counts as hundredths, so 2.5 becomes 2 * 100 + 50 = 250.
  ASSERT_TRUE(lxbind::moduleVersion("2.5", &options.version));
  lxbind::BindResult result = lxbind::bindElf(elf, options);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(lxbind::checkLxImage(result.image), "");
  Lx lx(result.image);
  EXPECT_EQ(result.image[0], 'M');
  EXPECT_EQ(lx.header, lxbind::kLxHeaderOffset);
  EXPECT_EQ(lx.field(0x0C), 250u);    // the version
  EXPECT_EQ(lx.field(0x10), 0x200u);  // window-compatible program
  EXPECT_EQ(lx.field(0x44), 3u);      // code, data, stack
  EXPECT_EQ(lx.field(0x18), 1u);
  EXPECT_EQ(lx.field(0x1C), 0x10u);
  EXPECT_EQ(lx.field(0x20), 3u);
  EXPECT_EQ(lx.field(0x24), 12288u);  // 10000 rounded up to pages
  EXPECT_EQ(lx.object(1, 4), kCodeAddress);
  EXPECT_EQ(lx.object(1, 8), 0x2005u);
  EXPECT_EQ(lx.object(2, 0), 0x1800u);
  EXPECT_EQ(lx.object(2, 8), 0x2003u);
  // The data ends at 0x20000 + 0x1800 = 0x21800, which rounds up to 0x30000.
  EXPECT_EQ(lx.object(3, 4), 0x30000u);  // the stack on the next 64 KB boundary
  EXPECT_EQ(lx.object(3, 16), 0u);       // zero-filled, no pages
  // Page 1: the imports first, DosExit (234) self-relative at 11h and
  // DosWrite (282) at 20h; then object 2 offset 8 at 08h.
  EXPECT_EQ(lx.fixups(1), (Bytes{0x08, 0x01, 0x11, 0x00, 0x01, 234,  0,     //
                                 0x07, 0x01, 0x20, 0x00, 0x01, 0x1A, 0x01,  //
                                 0x07, 0x10, 0x08, 0x00, 0x02, 8,    0,    0, 0}));
  // The non-resident name table: the description, ordinal 0, the end.
  uint32_t names = lx.field(0x88);
  // One length byte, 8 characters, a 2-byte ordinal and the end byte make 12.
  EXPECT_EQ(lx.field(0x8C), 12u);
  // Unlike the header's table offsets used above, this one counts from the start of the file.
  EXPECT_EQ(Bytes(result.image.begin() + names, result.image.end()),
            (Bytes{8, 't', 'e', 's', 't', ' ', '2', '.', '5', 0, 0, 0}));
  // Page 2 belongs to the data, where no relocation is placed.
  EXPECT_EQ(lx.fixups(2), Bytes{});
  EXPECT_EQ(result.summary.calls, (std::vector<std::string>{"DosExit", "DosWrite"}));
  EXPECT_EQ(result.summary.importFixups, 2u);
  EXPECT_EQ(result.summary.internalFixups, 1u);
  EXPECT_EQ(result.summary.fileSize, result.image.size());
}

TEST(LxBinderTest, FieldThatRunsIntoTheNextPageIsFixedInBoth) {
  Bytes code(4200, 0x90);
  // The field covers bytes 4094 to 4097, two on each side of the page boundary at 4096.
  setField(&code, 4094, kDataAddress);
  Bytes data(8, 0);
  Bytes elf =
      elfImage(code, data, 8, {{"table", kDataAddress, 2}}, {{kCodeAddress + 4094, kReloc32, 1}});
  lxbind::BindResult result = lxbind::bindElf(elf, lxbind::BindOptions());
  ASSERT_EQ(result.error, "");
  Lx lx(result.image);
  EXPECT_EQ(lx.fixups(1), (Bytes{0x07, 0x10, 0xFE, 0x0F, 0x02, 0, 0, 0, 0}));
  // The same record is repeated with the offset counted from the second page: 4094 - 4096 = -2,
  // stored as 0xFFFE.
  EXPECT_EQ(lx.fixups(2), (Bytes{0x07, 0x10, 0xFE, 0xFF, 0x02, 0, 0, 0, 0}));
  EXPECT_EQ(lxbind::checkLxImage(result.image), "");
}

TEST(LxBinderTest, RefusesWhatItCannotBind) {
  struct Refused {
    const char* why;
    std::vector<TestSymbol> symbols;
    std::vector<TestReloc> relocs;
    uint32_t entry;
    const char* error;
  };
  // Each case binds 64 bytes of code, so a 4-byte field at 62 would end at 66, two bytes too far.
  const Refused cases[] = {
      {"a helper of the compiler's run time",
       {{"__udivdi3", 0, 0}},
       {{kCodeAddress + 4, kRelocPc32, 1}},
       kCodeAddress,
       "undefined symbol __udivdi3 is not a kernel call"},
      {"a relocation outside the program's bytes",
       {{"DosExit", 0, 0}},
       {{kCodeAddress + 62, kRelocPc32, 1}},
       kCodeAddress,
       "a relocation at 0x1003e lies outside the program's bytes"},
      {"a 16-bit relocation",
       {{"DosExit", 0, 0}},
       {{kCodeAddress + 4, 20, 1}},
       kCodeAddress,
       "relocation type 20 at 0x10004 is not supported"},
      {"an entry in the data", {}, {}, kDataAddress, "the entry 0x20000 lies in no code"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes elf = elfImage(Bytes(64, 0x90), Bytes(8, 0), 8, c.symbols, c.relocs, c.entry);
    lxbind::BindResult result = lxbind::bindElf(elf, lxbind::BindOptions());
    EXPECT_EQ(result.error, c.error);
    EXPECT_TRUE(result.image.empty());
  }
  // These 100 bytes are longer than an ELF header but lack its magic.
  EXPECT_EQ(lxbind::bindElf(Bytes(100, 0), lxbind::BindOptions()).error, "not an ELF file");
  // The data on a page of the code's 64 KB block.
  Bytes inCodeBlock = elfImage(Bytes(64, 0x90), Bytes(8, 0), 8, {}, {}, kCodeAddress, 0x12000);
  // 0x12000 is a page boundary, yet it lies 0x2000 into the 64 KB block that begins at 0x10000.
  EXPECT_EQ(lxbind::bindElf(inCodeBlock, lxbind::BindOptions()).error,
            "the segment at 0x12000 does not begin on a 64 KB boundary");
}

// One good image is bound, then copied for each case with a single field changed, so the message
// expected can come only from that change.
TEST(LxBinderTest, CheckRefusesWhatAStrictLoaderWould) {
  Bytes code(64, 0x90);
  setField(&code, 8, static_cast<uint32_t>(-4) - (kCodeAddress + 8));
  setField(&code, 0x20, kDataAddress);
  Bytes elf = elfImage(code, Bytes(8, 0), 8, {{"DosExit", 0, 0}, {"table", kDataAddress, 2}},
                       {{kCodeAddress + 8, kRelocPc32, 1}, {kCodeAddress + 0x20, kReloc32, 2}});
  lxbind::BindResult result = lxbind::bindElf(elf, lxbind::BindOptions());
  ASSERT_EQ(result.error, "");
  Lx lx(result.image);
  // Page 1: the import (7 bytes), then the internal fixup (9 bytes).
  uint32_t record = lx.header + lx.field(0x6C);
  // Both kinds start with 5 bytes: source, flags, a 2-byte offset and the module or object number.
  // A 2-byte ordinal makes 7, a 4-byte target offset 9. The damages and the rotation below rely on
  // these sizes.
  ASSERT_EQ(lx.fixups(1).size(), 16u);
  uint32_t object2 = lx.header + lx.field(0x40) + 24;
  struct Damage {
    const char* what;
    uint32_t at;
    uint32_t value;
    int width;
    const char* error;
  };
  // The offset of a record is signed. A negative one is right only where a field began on the page
  // before, as in the split field test, and page 1 has none before it in its object.
  const Damage damages[] = {
      {"a fixup past its page's bytes", record + 2, 62, 2, "a fixup at 62 lies outside page 1"},
      {"a negative offset on an object's first page", record + 2, 0xFFFE, 2,
       "a fixup at -2 lies outside page 1"},
      {"an object page table beyond the file", lx.header + 0x48, 0x100000, 4,
       "the object page table lies outside the file"},
      {"pages beyond the file", lx.header + 0x80, 0x100000, 4, "page 1 lies outside the file"},
      {"big-endian bytes", lx.header + 2, 1, 2, "the byte or word order is not little-endian"},
      {"a library", lx.header + 0x10, 0x8200, 4, "not a program module"},
      {"an object off its boundary", object2 + 4, kDataAddress + 0x1000, 4,
       "object 2 does not begin on a 64 KB boundary"},
      {"an object in the code's block", object2 + 4, kCodeAddress, 4,
       "object 2 shares a 64 KB block with the one before"},
      {"a stack pointer above the stack", lx.header + 0x24, 0x10004, 4,
       "the stack lies in no writable data"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes damaged = result.image;
    // The width matters: four bytes written at record + 2 would also overwrite the module number
    // and half of the ordinal.
    if (d.width == 2) {
      encodeFixed16(&damaged[d.at], static_cast<uint16_t>(d.value));
    } else {
      encodeFixed32(&damaged[d.at], d.value);
    }
    EXPECT_EQ(lxbind::checkLxImage(damaged), d.error);
  }
  Bytes internalFirst = result.image;
  // The 7-byte import moves behind the 9-byte internal fixup. Both records stay whole and the
  // page's 16 bytes keep their bounds, so only the order is wrong.
  std::rotate(internalFirst.begin() + record, internalFirst.begin() + record + 7,
              internalFirst.begin() + record + 16);
  EXPECT_EQ(lxbind::checkLxImage(internalFirst), "an import after an internal fixup on page 1");
}

}  // namespace
