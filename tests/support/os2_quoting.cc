#include "tests/support/os2_quoting.h"

namespace kadetest {

std::string quoteOs2Argument(const std::string& argument) {
  bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  std::string out = quoted ? "\"" : "";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote gets one of its
    // own; any others stand as they are.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they are doubled as well.
  out.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

}  // namespace kadetest
