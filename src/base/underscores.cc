/*
 * Scans the text once, remembering only the kind of the previous character, which decides whether
 * an underscore may follow it.
 */
#include "base/underscores.h"

#include <cstddef>

#include "base/ascii.h"

namespace korvane {

bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLowerASCII(s[1]) == 'b' || ToLowerASCII(s[1]) == 'o' || ToLowerASCII(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1f" passes, while "_1", "1__2" and "1_" do not.
    saw = '0';
    hex = ToLowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = ToLowerASCII(s[i]);
    if (IsDigitASCII(c) || (hex && HexValue(c) >= 0)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace korvane
