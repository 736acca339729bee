// KADE.EXE and the stand-in TIRVA.EXE as the binder wrote them, read back
// field by field as a strict OS/2 loader reads an LX program: the MZ stub,
// the header, the objects each on a 64 KB boundary of its own, the page
// table, the fixup page table and records (each page's imports first), the
// import tables, the name and entry tables, the start and the stack; and the
// pages already hold what their internal fixups would write at the objects'
// bases, so that a loader that places every object at its base may pass over
// them. KADE.EXE carries the description and version of platform/version.h.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "buildtools/lx_binder.h"
#include "platform/coding.h"
#include "platform/os2/os2_ordinals.h"
#include "platform/version.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t kPage = 4096;
const uint32_t kBlock = 64 * 1024;

struct Expected {
  const char* path;
  const char* module;
  std::string description;  // what the non-resident name table begins with
  std::string version;      // the version field as major.minor; empty: 0
  std::set<std::string> calls;
};

std::vector<Expected> programs() {
  std::set<std::string> everyCall;
  for (const Os2Ordinal& call : kOs2Ordinals) everyCall.insert(call.name);
  return {{KADE_OS2_PROGRAM, "KADE", std::string("kade ") + KADE_VERSION + " ", KADE_VERSION,
           everyCall},
          {KADE_OS2_TIRVA_STANDIN, "TIRVA", "TIRVA", "", {"DosExit", "DosWrite"}}};
}

struct Program {
  Bytes bytes;
  uint32_t lx = 0;
  bool has(uint64_t at, uint64_t size) const { return at + size <= bytes.size(); }
  uint8_t u8(uint32_t at) const { return bytes.at(at); }
  uint16_t u16(uint32_t at) const { return has(at, 2) ? decodeFixed16(&bytes[at]) : 0xDEAD; }
  uint32_t u32(uint32_t at) const { return has(at, 4) ? decodeFixed32(&bytes[at]) : 0xDEADBEEF; }
  uint32_t field(uint32_t offset) const { return u32(lx + offset); }
  // The first name of a name table, checked to have ordinal 0 and to be
  // followed by the table's end; "?" when it is not so.
  std::string onlyName(uint32_t at) const {
    uint8_t length = u8(at);
    if (length == 0 || !has(at, 1u + length + 3)) return "?";
    if (u16(at + 1 + length) != 0 || u8(at + 3 + length) != 0) return "?";
    return std::string(bytes.begin() + at + 1, bytes.begin() + at + 1 + length);
  }
};

struct Object {
  uint32_t size, base, flags, firstPage, pages, reserved;
};

struct Record {
  int16_t offset;
  uint8_t source;
  bool import;
  uint32_t target;  // the object, or the import module
  uint32_t value;   // the offset in the object, or the ordinal
  uint32_t additive;
};

class LxProgramTest : public ::testing::TestWithParam<size_t> {};

std::string programName(const ::testing::TestParamInfo<size_t>& info) {
  return programs()[info.param].module;
}

INSTANTIATE_TEST_SUITE_P(Programs, LxProgramTest, ::testing::Range<size_t>(0, programs().size()),
                         programName);

TEST_P(LxProgramTest, ReadsBackAsAStrictLoaderReadsIt) {
  const Expected e = programs()[GetParam()];
  Program p;
  {
    std::ifstream in(e.path, std::ios::binary);
    ASSERT_TRUE(in) << "not built: " << e.path;
    p.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(p.has(0, 0x40));
  EXPECT_EQ(lxbind::checkLxImage(p.bytes), "");

  // The MZ stub announces a new-format program behind it.
  EXPECT_EQ(p.u8(0), 'M');
  EXPECT_EQ(p.u8(1), 'Z');
  EXPECT_GE(p.u16(0x18), 0x40);
  p.lx = p.u32(0x3C);
  ASSERT_TRUE(p.has(p.lx, 0xC4));

  // The header.
  EXPECT_EQ(p.u8(p.lx), 'L');
  EXPECT_EQ(p.u8(p.lx + 1), 'X');
  EXPECT_EQ(p.u8(p.lx + 2), 0) << "byte order";
  EXPECT_EQ(p.u8(p.lx + 3), 0) << "word order";
  EXPECT_EQ(p.field(0x04), 0u) << "format level";
  EXPECT_EQ(p.u16(p.lx + 0x08), 2) << "CPU type: a 386";
  EXPECT_EQ(p.u16(p.lx + 0x0A), 1) << "OS type: OS/2";
  uint32_t version = p.field(0x0C);
  if (e.version.empty()) {
    EXPECT_EQ(version, 0u);
  } else {
    std::string hundredths = std::to_string(version % 100);
    EXPECT_EQ(
        std::to_string(version / 100) + "." + std::string(2 - hundredths.size(), '0') + hundredths,
        e.version);
  }
  // A text-mode program that runs in a window: compatible with PM
  // windowing; a program module, loadable, its fixups not applied.
  EXPECT_EQ(p.field(0x10), 0x200u) << "module flags";
  EXPECT_EQ(p.field(0x28), kPage) << "page size";
  EXPECT_EQ(p.field(0x2C), 0u) << "page offset shift";
  for (uint32_t unused : {0x34u, 0x3Cu, 0x4Cu, 0x50u, 0x54u, 0x60u, 0x64u, 0x7Cu, 0x84u, 0x90u,
                          0x94u, 0x98u, 0x9Cu, 0xA0u, 0xA4u, 0xA8u}) {
    EXPECT_EQ(p.field(unused), 0u) << "header field " << std::hex << unused;
  }

  // The objects: the code, the data (when there is any), the stack, each at
  // a 64 KB boundary beyond the block of the one before.
  uint32_t count = p.field(0x44);
  ASSERT_GE(count, 2u);
  ASSERT_LE(count, 3u);
  EXPECT_EQ(p.field(0x40), 0xC4u) << "the object table follows the header";
  std::vector<Object> objects;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = p.lx + p.field(0x40) + i * 24;
    objects.push_back(
        {p.u32(at), p.u32(at + 4), p.u32(at + 8), p.u32(at + 12), p.u32(at + 16), p.u32(at + 20)});
  }
  EXPECT_EQ(objects[0].base, 0x10000u);
  EXPECT_EQ(objects[0].flags, 0x2005u) << "32-bit, readable, executable";
  for (uint32_t i = 1; i < count; ++i) {
    EXPECT_EQ(objects[i].flags, 0x2003u) << "object " << i + 1 << ": 32-bit, readable, writable";
  }
  uint32_t blockEnd = 0;
  uint32_t pages = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Object& o = objects[i];
    EXPECT_EQ(o.base % kBlock, 0u) << "object " << i + 1;
    EXPECT_GE(o.base, blockEnd) << "object " << i + 1;
    EXPECT_EQ(o.reserved, 0u);
    EXPECT_LE(o.pages * kPage, o.size + kPage - 1);
    if (o.pages > 0) {
      EXPECT_EQ(o.firstPage, pages + 1);
    }
    pages += o.pages;
    blockEnd = (o.base + o.size + kBlock - 1) / kBlock * kBlock;
  }
  EXPECT_EQ(p.field(0x14), pages) << "module page count";
  const Object& stack = objects.back();
  EXPECT_EQ(stack.pages, 0u) << "the stack has no pages in the file";
  EXPECT_EQ(p.field(0x18), 1u) << "the start lies in the code";
  EXPECT_LT(p.field(0x1C), objects[0].size);
  EXPECT_EQ(p.field(0x20), count) << "the stack object is the last";
  EXPECT_EQ(p.field(0x24), stack.size) << "the stack pointer starts at its top";

  // The page table: whole pages but for each object's last, one after the
  // other from the data pages offset; the non-resident name table follows.
  uint32_t pageTable = p.lx + p.field(0x48);
  uint32_t dataOffset = 0;
  for (const Object& o : objects) {
    for (uint32_t page = 0; page < o.pages; ++page) {
      uint32_t entry = pageTable + (o.firstPage - 1 + page) * 8;
      EXPECT_EQ(p.u32(entry), dataOffset);
      uint16_t size = p.u16(entry + 4);
      EXPECT_EQ(p.u16(entry + 6), 0) << "a page of data in the file";
      if (page + 1 < o.pages) {
        EXPECT_EQ(size, kPage);
      } else {
        EXPECT_GT(size, 0);  // the rest of the object is zero-filled
        EXPECT_LE(size, o.size - page * kPage);
      }
      dataOffset += size;
    }
  }
  uint32_t dataPages = p.field(0x80);
  EXPECT_EQ(dataPages % 16, 0u);
  EXPECT_EQ(p.field(0x88), dataPages + dataOffset) << "the non-resident names follow the pages";
  EXPECT_EQ(p.field(0x88) + p.field(0x8C), p.bytes.size());

  // The loader section: the object table, the page table, the resident
  // names (the module's name) and an empty entry table; the fixup section
  // follows it.
  EXPECT_EQ(p.field(0x48), p.field(0x40) + count * 24);
  EXPECT_EQ(p.field(0x58), p.field(0x48) + pages * 8);
  EXPECT_EQ(p.onlyName(p.lx + p.field(0x58)), e.module);
  uint32_t entryTable = p.field(0x5C);
  EXPECT_EQ(entryTable, p.field(0x58) + std::string(e.module).size() + 4);
  EXPECT_EQ(p.u8(p.lx + entryTable), 0) << "no entry points besides the start";
  EXPECT_EQ(p.field(0x38), entryTable + 1 - p.field(0x40)) << "loader section size";
  uint32_t fixupPages = p.field(0x68);
  EXPECT_EQ(fixupPages, entryTable + 1);
  uint32_t fixupRecords = p.field(0x6C);
  EXPECT_EQ(fixupRecords, fixupPages + (pages + 1) * 4);
  uint32_t importModules = p.field(0x70);
  EXPECT_EQ(p.field(0x74), 1u);
  EXPECT_EQ(p.u8(p.lx + importModules), 8);
  EXPECT_EQ(std::string(p.bytes.begin() + p.lx + importModules + 1,
                        p.bytes.begin() + p.lx + importModules + 9),
            kOs2KernelModule);
  uint32_t importProcedures = p.field(0x78);
  EXPECT_EQ(importProcedures, importModules + 9);
  EXPECT_EQ(p.u8(p.lx + importProcedures), 0) << "every import is by ordinal";
  EXPECT_EQ(p.field(0x30), importProcedures + 1 - fixupPages) << "fixup section size";
  EXPECT_LE(p.lx + importProcedures + 1, dataPages);

  // The non-resident name table: the description.
  std::string description = p.onlyName(p.field(0x88));
  EXPECT_EQ(description.substr(0, e.description.size()), e.description);
  EXPECT_EQ(p.field(0x8C), description.size() + 4);

  // The fixups, page by page: the imports first, each a DOSCALLS call of
  // the ordinal table; the internal ones to the code or the data, with the
  // page already holding the value that they write at the objects' bases.
  std::map<uint16_t, std::string> names;
  for (const Os2Ordinal& call : kOs2Ordinals) names[call.ordinal] = call.name;
  std::set<std::string> calls;
  uint32_t internals = 0;
  EXPECT_EQ(p.u32(p.lx + fixupPages), 0u);
  EXPECT_EQ(p.u32(p.lx + fixupPages + pages * 4), importModules - fixupRecords);
  for (uint32_t number = 1; number <= count; ++number) {
    const Object& o = objects[number - 1];
    for (uint32_t page = 0; page < o.pages; ++page) {
      SCOPED_TRACE("object " + std::to_string(number) + " page " + std::to_string(page + 1));
      uint32_t logical = o.firstPage - 1 + page;
      uint32_t from = p.u32(p.lx + fixupPages + logical * 4);
      uint32_t to = p.u32(p.lx + fixupPages + logical * 4 + 4);
      ASSERT_LE(from, to);
      uint32_t at = p.lx + fixupRecords + from;
      uint32_t end = p.lx + fixupRecords + to;
      bool internalSeen = false;
      while (at < end) {
        Record r{};
        r.source = p.u8(at);
        uint8_t flags = p.u8(at + 1);
        r.offset = static_cast<int16_t>(p.u16(at + 2));
        ASSERT_TRUE(r.source == 0x07 || r.source == 0x08) << "32-bit offset or self-relative";
        ASSERT_EQ(flags & 0xCA, 0) << "8-bit object and module numbers, 16-bit ordinals";
        r.import = (flags & 3) == 1;
        ASSERT_TRUE(r.import || (flags & 3) == 0);
        r.target = p.u8(at + 4);
        at += 5;
        if (r.import) {
          ASSERT_EQ(flags & 0x10, 0) << "a 16-bit ordinal";
          r.value = p.u16(at);
          at += 2;
        } else {
          ASSERT_EQ(flags & 0x10, 0x10) << "a 32-bit target offset";
          r.value = p.u32(at);
          at += 4;
        }
        if (flags & 0x04) {
          ASSERT_EQ(flags & 0x20, 0x20) << "a 32-bit additive";
          r.additive = p.u32(at);
          at += 4;
        }
        ASSERT_LE(at, end);
        if (r.import) {
          EXPECT_FALSE(internalSeen) << "an import after an internal fixup at " << r.offset;
          EXPECT_EQ(r.target, 1u);
          ASSERT_TRUE(names.count(static_cast<uint16_t>(r.value))) << "DOSCALLS." << r.value;
          calls.insert(names[static_cast<uint16_t>(r.value)]);
          continue;
        }
        internalSeen = true;
        ++internals;
        ASSERT_GE(r.target, 1u);
        ASSERT_LT(r.target, count) << "no fixup into the stack";
        EXPECT_LE(r.value, objects[r.target - 1].size);
        if (r.offset < 0 || r.offset > static_cast<int>(kPage) - 4) continue;  // split field
        uint32_t place = o.base + page * kPage + static_cast<uint32_t>(r.offset);
        uint32_t target = objects[r.target - 1].base + r.value;
        uint32_t field = p.u32(dataPages + p.u32(pageTable + logical * 8) + r.offset);
        EXPECT_EQ(field, r.source == 0x07 ? target : target - (place + 4))
            << "at " << std::hex << place;
      }
    }
  }
  EXPECT_EQ(calls, e.calls);
  EXPECT_GT(internals, 0u);
}

}  // namespace
