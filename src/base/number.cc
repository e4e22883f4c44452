/*
 * Reads integers, floats and durations from text and writes durations back as text. The number
 * parsers come in two layers: ParseUint64, ParseInt64 and ParseFloat64 return a NumError and set
 * an out value, while ParseUint, ParseInt and ParseFloat wrap them and turn a failure into an
 * Error that quotes the input. ParseInt64 takes off the sign and leaves the digits to ParseUint64.
 * On Range the out value holds the limit that was passed, or an infinity for floats. The duration
 * functions work on an unsigned magnitude and apply the sign last.
 */
#include "base/number.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/ascii.h"
#include "base/quote.h"

namespace korvane {
namespace {

// Whether the underscores of s (an integer text with an optional base prefix)
// are only digit separators: each sits between two digits, or between the
// base prefix ("0x", "0o", "0b") and a digit.
bool UnderscoresOK(std::string_view s) {
  // The prefix counts as a digit, so "0x_1f" passes. "1__2" fails at its second underscore, "_1"
  // at its first, and "12_" only at the final return.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLowerASCII(s[1]) == 'b' || ToLowerASCII(s[1]) == 'o' || ToLowerASCII(s[1]) == 'x')) {
    i = 2;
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

// The value of a digit in bases up to 36, letters in either case. 99 is above every base, so the
// caller's d >= base test also rejects characters that are no digits.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') return lower - 'a' + 10;
  return 99;
}

}  // namespace

NumError ParseUint64(std::string_view s, int base, uint64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  // meminfo values (base 0) carry no prefix either, so they try this way
  // first.
  if ((base == 10 || (base == 0 && s[0] >= '1' && s[0] <= '9')) && ParseShortDecimal(s, out)) {
    return NumError::None;
  }
  const bool base0 = base == 0;
  std::string_view digits = s;
  if (base0) {
    base = 10;
    // A prefix counts only with something after it: "0x1f" is read as hex, while "0x" falls to the
    // octal branch, where x is no digit. A lone "0" leaves no digits there and gives 0.
    if (s[0] == '0') {
      const char p = s.size() >= 2 ? static_cast<char>(s[1] | 0x20) : '\0';
      if (s.size() >= 3 && p == 'x') {
        base = 16;
        digits = s.substr(2);
      } else if (s.size() >= 3 && p == 'o') {
        base = 8;
        digits = s.substr(2);
      } else if (s.size() >= 3 && p == 'b') {
        base = 2;
        digits = s.substr(2);
      } else {
        base = 8;
        digits = s.substr(1);
      }
    }
  }
  if (base < 2 || base > 36) return NumError::Syntax;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The smallest n whose product with base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = max / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return NumError::Syntax;
    if (n >= cutoff) {
      out = max;
      return NumError::Range;
    }
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + static_cast<uint64_t>(d);
    // The product fitted but the digit may not: 18446744073709551610 + 6 wraps round to 0, which
    // is smaller than n.
    if (n1 < n) {
      out = max;
      return NumError::Range;
    }
    n = n1;
  }
  // The loop only skipped the underscores. Their places are checked on s and not on digits,
  // because one may follow the prefix.
  if (underscores && !UnderscoresOK(s)) return NumError::Syntax;
  out = n;
  return NumError::None;
}

NumError ParseInt64(std::string_view s, int64_t& out, int base) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits = s.substr(1);
  }
  uint64_t u = 0;
  const NumError e = ParseUint64(digits, base, u);
  // The negative range reaches one further than the positive: a magnitude of 2^63 is accepted with
  // a minus sign and is Range without one.
  const uint64_t limit = uint64_t{1} << 63;
  if (e == NumError::Syntax) return e;
  if (e == NumError::Range || (!neg && u >= limit) || (neg && u > limit)) {
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return NumError::Range;
  }
  // Negated while still unsigned, since the magnitude 2^63 has no positive int64_t to negate.
  out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return NumError::None;
}

NumError ParseFloat64(std::string_view s, double& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  // Most kernel values are integers: one rounding from the exact uint64 is
  // the correctly rounded double.
  if (uint64_t n = 0; ParseShortDecimal(s, n)) {
    out = static_cast<double>(n);
    return NumError::None;
  }
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  auto equal_fold = [](std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (static_cast<char>(a[i] | 0x20) != lower[i]) return false;
    }
    return true;
  };
  if (equal_fold(body, "inf") || equal_fold(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return NumError::None;
  }
  if (equal_fold(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return NumError::None;
  }
  // from_chars would take "inf" and "nan" itself and parse a leading sign;
  // both are handled above, so only digits may start the body here.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.'))
    return NumError::Syntax;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // The whole body must be used up: "1.5x" stops at the x and "0x10" after its first 0, and both
  // are syntax errors.
  if (ptr != body.data() + body.size()) return NumError::Syntax;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow: strtod rounds an underflow towards zero.
    const std::string copy(body);
    errno = 0;
    // strtod needs a terminated string, hence the copy. "1e400" gives infinity here and is
    // reported as Range; "1e-400" gives a value at or near zero, which is returned as a success.
    const double approx = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(approx) || std::abs(approx) >= std::numeric_limits<double>::max()) {
      out =
          neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return NumError::Range;
    }
    v = approx;
  } else if (ec != std::errc()) {
    return NumError::Syntax;
  }
  out = neg ? -v : v;
  return NumError::None;
}

Error NumErrorText(std::string_view s, NumError e, std::string_view lead) {
  std::string text(lead);
  text += "parsing ";
  AppendQuoted(text, s);
  // Everything but Range reads as a syntax error, so call this only after a failure.
  text += e == NumError::Range ? ": value out of range" : ": invalid syntax";
  return Error(std::move(text));
}

Result<uint64_t> ParseUint(std::string_view s, int base) {
  uint64_t v = 0;
  const NumError e = ParseUint64(s, base, v);
  if (e != NumError::None) return NumErrorText(s, e);
  return v;
}

Result<int64_t> ParseInt(std::string_view s, int base, std::string_view lead) {
  int64_t v = 0;
  const NumError e = ParseInt64(s, v, base);
  if (e != NumError::None) return NumErrorText(s, e, lead);
  return v;
}

Result<double> ParseFloat(std::string_view s) {
  double v = 0;
  const NumError e = ParseFloat64(s, v);
  if (e != NumError::None) return NumErrorText(s, e);
  return v;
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

// Adds up pairs of number and unit: "1h30m" goes round the loop twice, for 3600 s and 1800 s. A
// sign may stand only in front and covers the whole sum.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // The magnitude of the most negative duration. Sums up to it are let through in the loop, and
  // the end of the function decides by the sign whether it fits.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number that needs no unit, with or without a sign.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return InvalidDuration(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(text);

    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before the multiplication, so that the product and the new digit stay within 64
      // bits; the test after it then compares an exact value with the limit.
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
        if (frac_overflow) continue;
        // A digit that is dropped does not raise scale either, so frac / scale stays the value of
        // the digits kept. The loop still runs on to step over the rest.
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
    if (!had_whole && !had_frac) return InvalidDuration(text);

    // The unit runs to the next digit or point, so in "1h30m" it is "h". A space would become part
    // of the name and make it unknown.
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

    // Dividing the limit avoids an overflow in the product: 2562047h passes and 2562048h does not.
    if (whole > kLimit / unit->nanos) return InvalidDuration(text);
    uint64_t v = whole * unit->nanos;
    // For "1.5h" frac is 5 and scale 10, which adds 5 * 360000000000 ns, half an hour. What is
    // left below a nanosecond is cut off.
    if (frac > 0) {
      // A double keeps fractions of an hour nanosecond-accurate.
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(unit->nanos) / scale));
      if (v > kLimit) return InvalidDuration(text);
    }
    total += v;
    if (total > kLimit) return InvalidDuration(text);
  }
  // Two's complement negation on the unsigned value, so a total of 2^63 becomes the most negative
  // count without a signed overflow.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  if (total > kLimit - 1) return InvalidDuration(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Fills a buffer from its end, as the number is taken apart from its lowest
// digit up.
class Backwards {
 public:
  // Pieces must be put in reverse order, the unit before its number. There is no check against the
  // start of the buffer, so the caller has to keep the text within its size.
  void Put(std::string_view text) {
    pos_ -= text.size();
    text.copy(buf_ + pos_, text.size());
  }
  void PutInt(uint64_t v) {
    // Runs at least once, so that zero is written as "0".
    do {
      buf_[--pos_] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  }
  // Puts the low `digits` decimal digits of v as a fraction (".5"; nothing
  // for zero; trailing zeros dropped) and returns v without them.
  uint64_t PutFraction(uint64_t v, int digits) {
    bool significant = false;
    for (int i = 0; i < digits; ++i) {
      const char digit = static_cast<char>('0' + v % 10);
      significant = significant || digit != '0';
      // Digits come lowest first, so the zeros skipped before the first other digit are the
      // trailing ones. 1050 with 3 digits puts ".05" and returns 1.
      if (significant) buf_[--pos_] = digit;
      v /= 10;
    }
    if (significant) buf_[--pos_] = '.';
    return v;
  }
  std::string Text() const { return std::string(buf_ + pos_, sizeof buf_ - pos_); }

 private:
  char buf_[40];  // the longest, "-2562047h47m16.854775808s", takes 25
  size_t pos_ = sizeof buf_;
};

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  // Through unsigned arithmetic, so the most negative value has a magnitude.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  Backwards out;
  // PutFraction is asked for as many digits as the unit has zeros in nanoseconds, and what it
  // returns is the whole part: 1500000 gives ".5" and 1, so "1.5ms".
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
    // Larger units appear only when needed, but the smaller ones stay even at zero: 90 s is
    // "1m30s" and 3600 s is "1h0m0s".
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
  // Put last because the buffer fills from its end, which makes the sign the first character.
  if (n < 0) out.Put("-");
  return out.Text();
}

}  // namespace korvane
