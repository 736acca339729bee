#include "platform/environment_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EnvironmentBlockTest, EntryNamesCompareExactlyUpToTheEquals) {
  EXPECT_EQ(entryNameLength("TZ=PST08"), 2);
  EXPECT_EQ(entryNameLength("NOEQUALS"), 8);
  EXPECT_TRUE(entryHasName("TZ=PST08", "TZ", 2));
  EXPECT_TRUE(entryHasName("TZ=", "TZ=UTC0", 2));
  EXPECT_FALSE(entryHasName("tz=PST08", "TZ", 2));
  EXPECT_FALSE(entryHasName("TZX=1", "TZ", 2));
  EXPECT_FALSE(entryHasName("TZ", "TZ", 2));
}

// A block written as one literal: its last entry's NUL, then the literal's own.
template <size_t N>
std::string block(const char (&text)[N]) {
  return std::string(text, N);
}

const char kBlock[] = "PATH=C:\\DOS\0TZ=EST5\0tz=lower\0TZ=SECOND\0OPUS=C:\\BBS\0";

TEST(EnvironmentBlockTest, ValueOfTheFirstEntryOfTheExactName) {
  EXPECT_STREQ(environmentBlockValue(kBlock, "TZ"), "EST5");
  EXPECT_STREQ(environmentBlockValue(kBlock, "tz"), "lower");
  EXPECT_STREQ(environmentBlockValue(kBlock, "OPUS"), "C:\\BBS");
  EXPECT_EQ(environmentBlockValue(kBlock, "OPU"), nullptr);
  EXPECT_EQ(environmentBlockValue(nullptr, "TZ"), nullptr);
}

// The block with an entry set: in place of the first of its name (the
// others dropped), or at the end; its size as told.
TEST(EnvironmentBlockTest, EntrySetInPlaceOrAtTheEnd) {
  struct Case {
    const char* block;  // null: none
    const char* entry;
    std::string expected;
  } cases[] = {
      {kBlock, "TZ=PST08", block("PATH=C:\\DOS\0TZ=PST08\0tz=lower\0OPUS=C:\\BBS\0")},
      {kBlock, "NEW=1", block("PATH=C:\\DOS\0TZ=EST5\0tz=lower\0TZ=SECOND\0OPUS=C:\\BBS\0NEW=1\0")},
      {nullptr, "TZ=PST08", block("TZ=PST08\0")},
      {"", "TZ=", block("TZ=\0")},
  };
  for (const Case& c : cases) {
    uint32_t size = environmentBlockSizeWith(c.block, c.entry);
    std::vector<char> out(size + 8, 'x');
    writeEnvironmentBlockWith(c.block, c.entry, out.data());
    EXPECT_EQ(std::string(out.data(), size), c.expected) << c.entry;
    EXPECT_EQ(out[size], 'x') << c.entry;
  }
}

}  // namespace
