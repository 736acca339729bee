#include "tests/support/os2_quoting.h"

namespace kadetest {

std::string quoteOs2Argument(const std::string& argument) {
  if (argument.empty()) return "\"\"";
  // Each run of blanks and tabs is quoted, together with the backslashes in
  // front of it, so that no backslash stands before a quote it did not mean.
  std::string out;
  size_t i = 0;
  while (i < argument.size()) {
    size_t backslashes = i;
    while (backslashes < argument.size() && argument[backslashes] == '\\') ++backslashes;
    bool blankNext = backslashes < argument.size() &&
                     (argument[backslashes] == ' ' || argument[backslashes] == '\t');
    if (blankNext) {
      size_t end = backslashes;
      while (end < argument.size() && (argument[end] == ' ' || argument[end] == '\t')) ++end;
      out += '"';
      out.append(argument, i, end - i);
      out += '"';
      i = end;
    } else if (backslashes > i) {
      out.append(argument, i, backslashes - i);
      i = backslashes;
    } else if (argument[i] == '"') {
      out += "\\\"";
      ++i;
    } else {
      out += argument[i++];
    }
  }
  return out;
}

}  // namespace kadetest
