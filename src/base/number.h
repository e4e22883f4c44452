// Number and duration texts, as kernel files, the command line and the
// configuration file spell them. The number parsers take bytes and never
// allocate on success; an error text is built only when a caller asks for it.
// The texts read like `parsing "x": invalid syntax` and
// `parsing "x": value out of range`, after a lead the caller chooses. Pure
// functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane {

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
// Signed integer: an optional sign, then what ParseUint64 takes in that base
// (10: digits only; 0: a base prefix and separators). On a range error out is
// the limit of the sign's side.
NumError ParseInt64(std::string_view s, int64_t& out, int base = 10);
// Floating-point number in decimal notation (optional sign, fraction,
// exponent) or inf, infinity, nan in any case. On a syntax error out is 0, on
// overflow it is +/-infinity (an underflow rounds to zero without error).
NumError ParseFloat64(std::string_view s, double& out);

// The error text of a failed parse of s: `lead` followed by
// `parsing "<s>": invalid syntax` or `parsing "<s>": value out of range`.
Error NumErrorText(std::string_view s, NumError e, std::string_view lead = {});

// Convenience forms that carry the error text.
Result<uint64_t> ParseUint(std::string_view s, int base = 10);
Result<int64_t> ParseInt(std::string_view s, int base = 10, std::string_view lead = {});
Result<double> ParseFloat(std::string_view s);

// A duration such as "1s", "1.5h", "2h45m" or "-3us": an optional sign, then one
// or more numbers with an optional fraction, each followed by a unit (ns, us,
// µs, μs, ms, s, m, h). "0" alone is zero.
// Errors: time: invalid duration "<text>" | time: missing unit in duration
// "<text>" | time: unknown unit "<unit>" in duration "<text>"
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The text ParseDuration reads back to the same value, in the form the
// duration flags' defaults use: "168h0m0s", "1m30s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace korvane
