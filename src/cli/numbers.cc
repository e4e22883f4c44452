/*
 * Turns flag text into integers and durations, and durations back into text, in the notation of
 * Go's strconv and time packages. Both parsers strip one sign, build the magnitude in unsigned
 * arithmetic, check it against 2^63 and apply the sign last. They consume a view while keeping the
 * whole input, because error messages quote it in full. FormatDuration works in the opposite
 * direction and fills its buffer from the right.
 */
#include "cli/numbers.h"

#include <array>
#include <limits>
#include <string>

#include "base/quote.h"
#include "base/underscores.h"

namespace korvane::cli {
namespace {

// Covers ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

Error IntSyntaxError(std::string_view text) {
  return Error("strconv.ParseInt: parsing " + Quote(text) + ": invalid syntax");
}
Error IntRangeError(std::string_view text) {
  return Error("strconv.ParseInt: parsing " + Quote(text) + ": value out of range");
}

}  // namespace

// The prefix chooses the base: "0x10" gives 16, "010" gives 8 and "10" gives 10. A malformed text
// is reported as a syntax error even if it is also too large.
Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return IntSyntaxError(text);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntSyntaxError(text);

  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it; "0x" alone is octal
    // "x", which is malformed.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // Also handles a plain "0": nothing is left after the removal, the loop does not run and the
      // result is 0. "09" fails because 9 is no octal digit.
      base = 8, s.remove_prefix(1);
    }
  }

  // Accumulate as unsigned so that -2^63 fits.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    const char lc = Lower(c);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lc >= 'a' && lc <= 'z') {
      // Any letter gets a value from 10 to 35; the comparison with the base then refuses those
      // that do not belong.
      d = static_cast<unsigned>(lc - 'a' + 10);
    } else {
      return IntSyntaxError(text);
    }
    if (d >= base) return IntSyntaxError(text);
    // Reading goes on after an overflow, so a bad character further along still yields the syntax
    // error.
    if (overflow) continue;
    // Tests before multiplying, since n * base + d could wrap around unnoticed.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  // The loop merely skipped underscores. Their placement is judged on the full text, where the
  // prefix is still visible.
  if (underscores && !UnderscoresOK(text)) return IntSyntaxError(text);
  // 2^63 itself is allowed only with a minus sign, as the smallest int64_t.
  if (overflow || n > kLimit || (!negative && n == kLimit)) return IntRangeError(text);
  // Negates in unsigned arithmetic, because 2^63 has no positive int64_t to negate.
  if (negative) return static_cast<int64_t>(~n + 1);
  return static_cast<int64_t>(n);
}

namespace {

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
// "µs" with the micro sign U+00B5 and "μs" with the Greek mu U+03BC.
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},
    {"\xCE\xBCs", 1'000},
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

Error InvalidDuration(std::string_view text) {
  return Error("time: invalid duration " + Quote(text));
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Adds up pairs of number and unit, in any order: "1m30s" is 60 + 30 seconds.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return InvalidDuration(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(text);

    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Keeps the multiplication below from wrapping; the check after it enforces the exact limit.
      if (whole > kLimit / 10) return InvalidDuration(text);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return InvalidDuration(text);
    }
    const bool had_whole = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what fits are read but ignored.
    uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool frac_overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Digits that no longer fit must still be consumed, or they would be taken for the start
        // of the unit.
        if (frac_overflow) continue;
        if (frac > (kLimit - 1) / 10) {
          frac_overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      had_frac = j > 0;
      s.remove_prefix(j);
    }
    // Refuses a lone ".", while "1.s" and ".5s" both pass.
    if (!had_whole && !had_frac) return InvalidDuration(text);

    // The unit runs up to the next digit or dot, so in "1m30s" it is "m".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Error("time: missing unit in duration " + Quote(text));
    const std::string_view unit_name = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(text));
    }

    if (whole > kLimit / unit->nanos) return InvalidDuration(text);
    uint64_t v = whole * unit->nanos;
    // For "1.5h", frac is 5 and scale 10, which adds 1,800,000,000,000 ns to the whole hour. Parts
    // below a nanosecond are cut off.
    if (frac > 0) {
      // A double keeps fractions of an hour nanosecond-accurate.
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(unit->nanos) / scale));
      if (v > kLimit) return InvalidDuration(text);
    }
    total += v;
    if (total > kLimit) return InvalidDuration(text);
  }
  // Decided before the stricter check below, so that -2^63 is still accepted.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  if (total > kLimit - 1) return InvalidDuration(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Fills a buffer from its end, as the number is taken apart from its lowest
// digit up.
class Backwards {
 public:
  // Text must be put in reverse order, last piece first. Nothing checks the space left, so callers
  // must stay within buf_.
  void Put(std::string_view text) {
    pos_ -= text.size();
    text.copy(buf_ + pos_, text.size());
  }
  void PutInt(uint64_t v) {
    // Runs at least once, so zero is written as "0", as in "1m0s".
    do {
      buf_[--pos_] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  }
  // Puts the low `digits` decimal digits of v as a fraction (".5"; nothing
  // for zero; trailing zeros dropped) and returns v without them.
  uint64_t PutFraction(uint64_t v, int digits) {
    // Stays false through the trailing zeros. For 1,500,000 and 6 digits this writes ".5" and
    // returns 1.
    bool significant = false;
    for (int i = 0; i < digits; ++i) {
      const char digit = static_cast<char>('0' + v % 10);
      significant = significant || digit != '0';
      if (significant) buf_[--pos_] = digit;
      v /= 10;
    }
    if (significant) buf_[--pos_] = '.';
    return v;
  }
  std::string Text() const { return std::string(buf_ + pos_, sizeof buf_ - pos_); }

 private:
  char buf_[40];  // the longest, "-2562047h47m16.854775808s", takes 25
  // Index of the first character written; the bytes before it are uninitialized and never read.
  size_t pos_ = sizeof buf_;
};

}  // namespace

// For 90 seconds it puts "s", then 30, "m" and 1, which reads "1m30s". Minutes appear once there
// is a full one, hours likewise.
std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  // Otherwise zero would take the branch for small values and print as "0ns".
  if (n == 0) return "0s";
  // Through unsigned arithmetic, so the most negative value has a magnitude.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  Backwards out;
  if (u < 1'000'000'000) {
    // Below a second: one unit, with a fraction.
    if (u >= 1'000'000) {
      out.Put("ms");
      u = out.PutFraction(u, 6);
    } else if (u >= 1'000) {
      out.Put("\u00b5s");
      u = out.PutFraction(u, 3);
    } else {
      out.Put("ns");
    }
    out.PutInt(u);
  } else {
    out.Put("s");
    u = out.PutFraction(u, 9);
    out.PutInt(u % 60);
    u /= 60;
    if (u > 0) {
      out.Put("m");
      out.PutInt(u % 60);
      u /= 60;
      if (u > 0) {
        out.Put("h");
        out.PutInt(u);
      }
    }
  }
  // The sign comes last because it stands leftmost.
  if (n < 0) out.Put("-");
  return out.Text();
}

}  // namespace korvane::cli
