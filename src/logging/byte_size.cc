/*
 * Turns a size written as text, such as "1.5 MiB", into a whole number of bytes. The text is split
 * at the first code point that is not a digit, point or comma; the front must parse as a plain
 * decimal, and the rest, trimmed and lower-cased, must equal a name in the unit table. The number
 * is checked before the unit, so text with both wrong reports the number.
 */
#include "logging/byte_size.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "base/ascii.h"
#include "base/quote.h"

namespace korvane::logging {
namespace {

// Names are compared with lower-cased text, so a new entry must be in lower case. Doubles hold all
// the factors here exactly, up to 1e18 and 2^60.
struct UnitFactor {
  std::string_view name;
  double factor;
};
constexpr double kKi = 1024.0;
constexpr std::array<UnitFactor, 26> kUnits{{
    {"", 1},
    {"b", 1},
    {"k", 1e3},
    {"kb", 1e3},
    {"ki", kKi},
    {"kib", kKi},
    {"m", 1e6},
    {"mb", 1e6},
    {"mi", kKi* kKi},
    {"mib", kKi* kKi},
    {"g", 1e9},
    {"gb", 1e9},
    {"gi", kKi* kKi* kKi},
    {"gib", kKi* kKi* kKi},
    {"t", 1e12},
    {"tb", 1e12},
    {"ti", kKi* kKi* kKi* kKi},
    {"tib", kKi* kKi* kKi* kKi},
    {"p", 1e15},
    {"pb", 1e15},
    {"pi", kKi* kKi* kKi* kKi* kKi},
    {"pib", kKi* kKi* kKi* kKi* kKi},
    {"e", 1e18},
    {"eb", 1e18},
    {"ei", kKi* kKi* kKi* kKi* kKi* kKi},
    {"eib", kKi* kKi* kKi* kKi* kKi* kKi},
}};

// Starts of the runs of ten decimal digits outside ASCII (Unicode category
// Nd). Such digits belong to the number part, which they make malformed.
constexpr std::array<char32_t, 60> kDigitRuns{
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

bool IsDigit(char32_t r) {
  if (r >= '0' && r <= '9') return true;
  // Fifty code points in a row, five sets of ten digits, so one range covers them.
  if (r >= 0x1D7CE && r <= 0x1D7FF) return true;  // mathematical digits
  for (char32_t start : kDigitRuns) {
    if (r >= start && r < start + 10) return true;
  }
  return false;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Returns a view into `s`, from the first non-space to just past the last. Spaces inside stay, so
// "k b" matches no unit; if all is space, both ends stay 0 and the view is empty. The loop needs a
// decoded width of at least 1 to advance.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    const CodePoint r = DecodeUTF8(s.substr(i));
    const auto width = static_cast<size_t>(r.width);
    if (!IsSpace(r.value)) {
      if (!seen) begin = i;
      seen = true;
      end = i + width;
    }
    i += width;
  }
  return s.substr(begin, end - begin);
}

// Unit names are ASCII, so ASCII lower-casing finds every one of them; the
// Kelvin sign also lower-cases to "k".
std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    CodePoint r = DecodeUTF8(s);
    const auto width = static_cast<size_t>(r.width);
    // U+212A takes three bytes in UTF-8.
    if (r.value == 0x212A && width == 3) {
      out.push_back('k');
    } else if (width == 1) {
      out.push_back(ToLowerASCII(s[0]));
    } else {
      // Other multi-byte characters are copied unchanged, and so appear as written in the unit
      // error.
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  return out;
}

// The number quoted has already lost its commas: "1,2.3.4" is reported as "12.3.4".
Error FloatSyntax(std::string_view num) {
  return Error("strconv.ParseFloat: parsing " + Quote(num) + ": invalid syntax");
}

// A decimal number of digits and at most one point.
Result<double> ParseNumber(std::string_view num) {
  size_t digits = 0, points = 0;
  // Letting only digits and points through keeps signs, exponents, "inf" and "nan" from
  // from_chars, which would accept some of them.
  for (char c : num) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return FloatSyntax(num);
    }
  }
  // "5." and ".5" pass; a lone "." does not.
  if (digits == 0 || points > 1) return FloatSyntax(num);
  double value = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  // from_chars gives this same error for values too large and too small, and leaves `value` unset.
  // A nonzero digit before the point means too large.
  if (ec == std::errc::result_out_of_range) {
    // Only overflow is a failure; a long run of zeros after the point is zero.
    const size_t point = num.find('.');
    const std::string_view whole = num.substr(0, point);
    if (whole.find_first_not_of('0') != std::string_view::npos) {
      return Error("strconv.ParseFloat: parsing " + Quote(num) + ": value out of range");
    }
    return 0.0;
  }
  if (ec != std::errc() || end != num.data() + num.size()) return FloatSyntax(num);
  return value;
}

}  // namespace

// Neither leading spaces nor a sign are skipped: " 5" and "-5" leave the number part empty and
// fail as invalid syntax.
Result<int64_t> ParseByteSize(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    CodePoint r = DecodeUTF8(text.substr(i));
    if (!(IsDigit(r.value) || r.value == '.' || r.value == ',')) break;
    i += static_cast<size_t>(r.width);
  }
  std::string num;
  // Commas are dropped wherever they stand, so "1,024" and "10,24" both give 1024.
  for (char c : text.substr(0, i)) {
    if (c != ',') num.push_back(c);
  }
  auto value = ParseNumber(num);
  if (!value) return value.error();

  const std::string unit = Lower(TrimSpace(text.substr(i)));
  const UnitFactor* found = nullptr;
  for (const UnitFactor& u : kUnits) {
    if (u.name == unit) found = &u;
  }
  if (found == nullptr) return Error("unhandled size name: " + unit);

  // The size limit is a signed 64-bit count, so 2^63 is already too large.
  const double bytes = *value * found->factor;
  // Must come before the cast, which is undefined for a double outside the int64_t range. "8 EiB"
  // is exactly 2^63 and fails; so does "9223372036854775807", which rounds up to 2^63 as a double.
  if (!(bytes < 9223372036854775808.0)) return Error("too large: " + std::string(text));
  // The cast drops any fraction: "1.5k" gives 1500, but "1.5" gives 1.
  return static_cast<int64_t>(bytes);
}

}  // namespace korvane::logging
