// ASCII character classes, case folding and hex digits. Only the 128 ASCII
// characters are ever classed or folded; every other byte (UTF-8 included)
// passes unchanged, whatever the process locale says. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

constexpr bool IsDigitASCII(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpperASCII(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAlphaASCII(char c) { return (c >= 'a' && c <= 'z') || IsUpperASCII(c); }
constexpr bool IsAlnumASCII(char c) { return IsAlphaASCII(c) || IsDigitASCII(c); }

constexpr char ToLowerASCII(char c) {
  return IsUpperASCII(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

// Whether a and b are equal once ASCII letters are folded to lower case.
constexpr bool EqualsFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

// Whether s starts with prefix, ASCII letters folded to lower case.
constexpr bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsFoldASCII(s.substr(0, prefix.size()), prefix);
}

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit in either case, or -1 for any other character.
constexpr int HexValue(char c) {
  if (IsDigitASCII(c)) return c - '0';
  const char l = ToLowerASCII(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Appends v in hex with at least min_digits digits (zeros in front), lower
// case unless upper is set.
inline void AppendHex(std::string& out, uint32_t v, int min_digits = 1, bool upper = false) {
  const char* digits = upper ? kUpperHexDigits : kHexDigits;
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < min_digits && n < 8) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace korvane
