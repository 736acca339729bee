// The split of KADE.EXE's argument string, by the rule of the Microsoft C
// start-up code, and the quoting of the tests' LX loader, which it must undo.
#include "platform/os2/os2_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/os2_quoting.h"

namespace {

// Measures first with null outputs, sizes both buffers from the answer, then splits again; the two
// passes must agree on count and size. The result holds copies, because the buffers end with this
// call.
std::vector<std::string> split(const std::string& text) {
  uint32_t size = 0;
  uint32_t count = splitOs2Arguments(text.c_str(), nullptr, nullptr, &size);
  std::vector<char*> words(count);
  std::vector<char> storage(size);
  uint32_t again = 0;
  EXPECT_EQ(splitOs2Arguments(text.c_str(), words.data(), storage.data(), &again), count);
  EXPECT_EQ(again, size);
  return std::vector<std::string>(words.begin(), words.end());
}

TEST(Os2ArgumentsTest, SplitsByTheMicrosoftCRule) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"OLD.ZIP NEW.ZIP 12 /R", {"OLD.ZIP", "NEW.ZIP", "12", "/R"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"\"C:\\MY FILES\" x", {"C:\\MY FILES", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"\"", {""}},
      {"\"open to the end", {"open to the end"}},
      // 0 to 4 backslashes before a quote outside a quoted part: an even
      // number halves and the quote opens a quoted part; an odd number
      // halves and the quote is literal.
      {"a\"b c\"", {"ab c"}},
      {"a\\\"b c", {"a\"b", "c"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b c", {"a\\\"b", "c"}},
      {"a\\\\\\\\\"b c\"", {"a\\\\b c"}},
      // The same inside a quoted part: an even number closes it.
      {"\"a b\" c", {"a b", "c"}},
      {"\"a\\\" b\" c", {"a\" b", "c"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"a\\\\\\\" b\" c", {"a\\\" b", "c"}},
      {"\"a\\\\\\\\\" b", {"a\\\\", "b"}},
      // "" inside a quoted part closes it and opens it again.
      {"\"a\"\"b c\" d", {"ab c", "d"}},
      // Backslashes before anything but a quote are literal, a lone
      // trailing one as well.
      {"C:\\DIR\\ next", {"C:\\DIR\\", "next"}},
      {"a\\\\b \\", {"a\\\\b", "\\"}},
      {"\"C:\\MY DIR\\", {"C:\\MY DIR\\"}},
      // Two backslashes before a quote: one backslash, and the quote opens
      // a quoted part that takes the blank.
      {"LIST90.ZIP /D 1\\\\\" 3\"", {"LIST90.ZIP", "/D", "1\\ 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text), c.words);
  }
}

TEST(Os2ArgumentsTest, QuotedArgumentsSplitBackAsTheyWere) {
  const std::vector<std::string> arguments = {"OLD.ZIP",    "",          "a b",          "\ttab",
                                              "say \"hi\"", "C:\\DIR\\", "C:\\MY DIR\\", "\\\"",
                                              "\\ \\",      "\\\\\"",    "1\\\" 3",      "a\\\\"};
  std::string line;
  for (const std::string& argument : arguments) {
    line += (line.empty() ? "" : " ") + kadetest::quoteOs2Argument(argument);
  }
  EXPECT_EQ(split(line), arguments) << line;
}

}  // namespace
