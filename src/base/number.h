// Number parsing for kernel files. The parsers take bytes and never allocate
// on success; an error text is built only when a caller asks for it. The
// texts read like `parsing "x": invalid syntax` and
// `parsing "x": value out of range`. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

enum class NumError : uint8_t { None, Syntax, Range };

// Unsigned integer. base 10 (or 2..36) takes digits only: no sign, no prefix.
// base 0 takes the prefix "0x" (16), "0o" or a leading "0" (8), "0b" (2), else
// 10, and allows "_" between digits. On a range error out is UINT64_MAX.
NumError ParseUint64(std::string_view s, int base, uint64_t& out);

// Decimal digits only, at most 19 of them (so no overflow): the shape of
// nearly every number in a kernel file. False leaves out unchanged and means
// "take the general parser".
inline bool ParseShortDecimal(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t n = 0;
  for (char c : s) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (d > 9) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}
// Signed decimal integer with an optional sign. On a range error out is the
// limit of the sign's side.
NumError ParseInt64(std::string_view s, int64_t& out);
// Floating-point number in decimal notation (optional sign, fraction,
// exponent) or inf, infinity, nan in any case. On a syntax error out is 0, on
// overflow it is +/-infinity (an underflow rounds to zero without error).
NumError ParseFloat64(std::string_view s, double& out);

// The error text of a failed parse of s.
Error NumErrorText(std::string_view s, NumError e);

// Convenience forms that carry the error text.
Result<uint64_t> ParseUint(std::string_view s, int base = 10);
Result<int64_t> ParseInt(std::string_view s);
Result<double> ParseFloat(std::string_view s);

}  // namespace korvane::procfs
