/*
 * Pins the edges of the text helpers: the cut of a bounded copy, the ASCII limit of case folding,
 * and the offset at which a path's file name starts.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, CopyBoundedCutsAndTerminates) {
  char out[16];
  // The limit leaves out the terminator: 8 keeps eight characters and writes a ninth byte, which
  // the buffer must have room for.
  copyBounded(out, "LONGFILENAME", 8);
  EXPECT_STREQ(out, "LONGFILE");
  copyBounded(out, "Z", 3);
  EXPECT_STREQ(out, "Z");
}

TEST(TextTest, UpperCasesOnlyAsciiLetters) {
  char text[] = "readme.txt*?.\\:09\x80\xe4z";
  toUpperAscii(text);
  EXPECT_STREQ(text, "README.TXT*?.\\:09\x80\xe4Z");
}

TEST(TextTest, CaseIgnoredOnlyForAsciiLetters) {
  EXPECT_TRUE(equalIgnoringCase("readme.txt", "README.TXT"));
  // In Latin-1 these two bytes are one letter in both cases, yet they must compare unequal.
  EXPECT_FALSE(equalIgnoringCase("\xe4.ZIP", "\xc4.ZIP"));
  EXPECT_FALSE(equalIgnoringCase("A.ZIP", "A.ZI"));
}

// "\" and "/" separate directories alike, on every build; ":" is no
// separator.
TEST(TextTest, FileNameStartsBehindTheLastSeparator) {
  struct Case {
    const char* path;
    uint16_t start;
  } cases[] = {{"/srv/bbs/FILES/A.ZIP", 15},
               {"O:/FILES/ARC/GAME2.ZIP", 13},
               {"O:\\FILES/ARC\\GAME2.ZIP", 13},
               {"C:\\OPUS/BBS", 8},
               {"C:BBS", 0},
               {"A.ZIP", 0},
               {"/", 1},
               {"\\", 1},
               {"/srv/bbs/", 9},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(afterLastSeparator(c.path), c.start) << c.path;
}

}  // namespace
