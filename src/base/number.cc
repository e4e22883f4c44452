#include "procfs/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/quote.h"
#include "base/underscores.h"

namespace korvane::procfs {
namespace {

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
    if (n1 < n) {
      out = max;
      return NumError::Range;
    }
    n = n1;
  }
  if (underscores && !UnderscoresOK(s)) return NumError::Syntax;
  out = n;
  return NumError::None;
}

NumError ParseInt64(std::string_view s, int64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits = s.substr(1);
  }
  uint64_t u = 0;
  const NumError e = ParseUint64(digits, 10, u);
  const uint64_t limit = uint64_t{1} << 63;
  if (e == NumError::Syntax) return e;
  if (e == NumError::Range || (!neg && u >= limit) || (neg && u > limit)) {
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return NumError::Range;
  }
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
  if (ptr != body.data() + body.size()) return NumError::Syntax;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow: strtod rounds an underflow towards zero.
    const std::string copy(body);
    errno = 0;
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

Error NumErrorText(std::string_view s, NumError e) {
  std::string text = "parsing ";
  AppendQuoted(text, s);
  text += e == NumError::Range ? ": value out of range" : ": invalid syntax";
  return Error(std::move(text));
}

Result<uint64_t> ParseUint(std::string_view s, int base) {
  uint64_t v = 0;
  const NumError e = ParseUint64(s, base, v);
  if (e != NumError::None) return NumErrorText(s, e);
  return v;
}

Result<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  const NumError e = ParseInt64(s, v);
  if (e != NumError::None) return NumErrorText(s, e);
  return v;
}

Result<double> ParseFloat(std::string_view s) {
  double v = 0;
  const NumError e = ParseFloat64(s, v);
  if (e != NumError::None) return NumErrorText(s, e);
  return v;
}

}  // namespace korvane::procfs
