/*
 * Checks formatText's results against fixed strings, covering field widths, precision, integer
 * sizes and truncation at the buffer's capacity.
 */
#include "platform/console_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// %u and %d take their argument as 16 bits: 70000 prints as 70000 - 65536 = 4464, and 65535 under
// %d as -1.
TEST(ConsoleFormatTest, ConversionsOfTheConsoleTexts) {
  char out[80];
  struct Case {
    // Holds a copy because the rows share one buffer: each comma expression copies out before the
    // next row overwrites it.
    std::string got;
    const char* want;
  } cases[] = {
      {(formatText(out, sizeof out, "[%5u]", 12), out), "[   12]"},
      {(formatText(out, sizeof out, "[%5u]", 65535), out), "[65535]"},
      {(formatText(out, sizeof out, "[%2.2u]", 7), out), "[07]"},
      {(formatText(out, sizeof out, "[%2.2u]", 123), out), "[123]"},
      {(formatText(out, sizeof out, "[%lu]", static_cast<uint32_t>(4000000000u)), out),
       "[4000000000]"},
      {(formatText(out, sizeof out, "[%u]", 70000), out), "[4464]"},
      {(formatText(out, sizeof out, "[%d]", 17), out), "[17]"},
      {(formatText(out, sizeof out, "[%d]", -5), out), "[-5]"},
      {(formatText(out, sizeof out, "[%d]", 65535), out), "[-1]"},
      {(formatText(out, sizeof out, "[%12.12s]", "A.ZIP"), out), "[       A.ZIP]"},
      {(formatText(out, sizeof out, "[%-12.12s]", "A.ZIP"), out), "[A.ZIP       ]"},
      {(formatText(out, sizeof out, "[%12.12s]", "ABCDEFGHIJKLMNOP"), out), "[ABCDEFGHIJKL]"},
      {(formatText(out, sizeof out, "%s%s%s", "A", "", "B"), out), "AB"},
      {(formatText(out, sizeof out, "100%% %x"), out), "100% %x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ConsoleFormatTest, TextIsCutAtItsCapacity) {
  char out[6];
  // Six bytes hold five characters and the terminating NUL; the result counts the characters kept,
  // not the eight supplied.
  EXPECT_EQ(formatText(out, sizeof out, "%s", "ABCDEFGH"), 5);
  EXPECT_STREQ(out, "ABCDE");
}

}  // namespace
