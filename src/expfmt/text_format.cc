#include "expfmt/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/ascii.h"
#include "base/quote.h"
#include "metrics/sample.h"

namespace korvane::expfmt {
namespace {

constexpr bool IsLegacyChar(char32_t c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// Per byte: may stand first in a legacy name (1), may stand later (2).
constexpr auto kLegacy = [] {
  std::array<uint8_t, 256> t{};
  for (std::size_t c = 0; c < 128; ++c) {
    t[c] = static_cast<uint8_t>((IsLegacyChar(static_cast<char32_t>(c), true) ? 1 : 0) |
                                (IsLegacyChar(static_cast<char32_t>(c), false) ? 2 : 0));
  }
  return t;
}();

// Per byte: whether a help text (kHelp) or a label value (kValue) writes it
// as a backslash escape. A table, because this runs for every byte of every
// label value of a scrape.
constexpr uint8_t kHelp = 1, kValue = 2;
constexpr auto kEscapes = [] {
  std::array<uint8_t, 256> t{};
  t['\\'] = kHelp | kValue;
  t['\n'] = kHelp | kValue;
  t['"'] = kValue;
  return t;
}();

// Appends s with the escapes of the given kind; runs without special
// characters are copied in one piece.
void AppendEscaped(std::string& out, std::string_view s, uint8_t kind) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((kEscapes[static_cast<unsigned char>(c)] & kind) == 0) continue;
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    out.push_back(c == '\n' ? 'n' : c);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

// Help texts are long and almost never hold a character to escape: two
// vectorised searches rule that out faster than the table walks the bytes.
void AppendHelp(std::string& out, std::string_view help) {
  if (std::memchr(help.data(), '\\', help.size()) == nullptr &&
      std::memchr(help.data(), '\n', help.size()) == nullptr) {
    out.append(help);
    return;
  }
  AppendEscaped(out, help, kHelp);
}
void AppendLabelValue(std::string& out, std::string_view v) { AppendEscaped(out, v, kValue); }

// A name as the text format writes it: quoted when allow-utf-8 keeps a name
// that is not a legacy name, otherwise as the scheme rewrites it.
void AppendTextName(std::string& out, std::string_view name, Escaping scheme) {
  if (IsLegacyName(name)) {
    out.append(name);
  } else if (scheme == Escaping::AllowUTF8) {
    out.push_back('"');
    AppendLabelValue(out, name);
    out.push_back('"');
  } else {
    AppendEscapedName(out, name, scheme);
  }
}

}  // namespace

bool IsLegacyName(std::string_view name) {
  if (name.empty() || (kLegacy[static_cast<unsigned char>(name[0])] & 1) == 0) return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if ((kLegacy[static_cast<unsigned char>(name[i])] & 2) == 0) return false;
  }
  return true;
}

void AppendEscapedName(std::string& out, std::string_view name, Escaping scheme) {
  if (name.empty() || IsLegacyName(name) || scheme == Escaping::AllowUTF8) {
    out.append(name);
    return;
  }
  if (scheme == Escaping::Values) out.append("U__");
  size_t i = 0;
  while (i < name.size()) {
    // Bytes that are not valid UTF-8 decode to U+FFFD one at a time.
    const CodePoint r = DecodeUTF8(name.substr(i));
    const bool first = i == 0;
    i += static_cast<size_t>(r.width);
    switch (scheme) {
      case Escaping::Underscores:
        out.push_back(IsLegacyChar(r.value, first) ? static_cast<char>(r.value) : '_');
        break;
      case Escaping::Dots:
        if (r.value == '_') {
          out.append("__");
        } else if (r.value == '.') {
          out.append("_dot_");
        } else if (IsLegacyChar(r.value, first)) {
          out.push_back(static_cast<char>(r.value));
        } else {
          out.append("__");
        }
        break;
      case Escaping::Values:
        if (r.value == '_') {
          out.append("__");
        } else if (IsLegacyChar(r.value, first)) {
          out.push_back(static_cast<char>(r.value));
        } else {
          out.push_back('_');
          AppendHex(out, r.value);
          out.push_back('_');
        }
        break;
      case Escaping::AllowUTF8:
        break;
    }
  }
}

std::string EscapeName(std::string_view name, Escaping scheme) {
  std::string out;
  AppendEscapedName(out, name, scheme);
  return out;
}

namespace {

// Writes a value at p, at most kMaxFloatChars bytes; returns the end.
constexpr size_t kMaxFloatChars = 32;

char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// 2^53: below it every whole number is a double and its neighbours lie at
// most 1 away.
constexpr double kExactIntegers = 9007199254740992.0;

// A whole number of magnitude below 2^53 (not 0). Its shortest round-trip
// digits are its decimal digits without trailing zeros: any shorter digit
// string is another whole number, at least 1 away, so it reads back as
// another double. Same output as the general path, without a floating-point
// conversion; counts and byte sizes, most of a scrape's values, come here.
char* WriteWholeNumber(char* p, double v) {
  uint64_t n;
  if (v < 0) {
    *p++ = '-';
    n = static_cast<uint64_t>(-v);
  } else {
    n = static_cast<uint64_t>(v);
  }
  char digits[20];
  const size_t nd =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  // Decimal exponent nd - 1: fixed form below 6, as in the general path.
  if (nd <= 6) return Put(p, std::string_view(digits, nd));
  size_t sig = nd;
  while (digits[sig - 1] == '0') --sig;
  *p++ = digits[0];
  if (sig > 1) {
    *p++ = '.';
    p = Put(p, std::string_view(digits + 1, sig - 1));
  }
  const size_t exp = nd - 1;  // 6 to 15: always two digits
  *p++ = 'e';
  *p++ = '+';
  *p++ = static_cast<char>('0' + exp / 10);
  *p++ = static_cast<char>('0' + exp % 10);
  return p;
}

char* WriteFloat(char* p, double v) {
  if (v == 0) return Put(p, "0");  // negative zero too
  if (v == 1) return Put(p, "1");
  if (v == -1) return Put(p, "-1");
  if (std::isnan(v)) return Put(p, "NaN");
  if (std::isinf(v)) return Put(p, v > 0 ? "+Inf" : "-Inf");
  if (std::fabs(v) < kExactIntegers && std::trunc(v) == v) return WriteWholeNumber(p, v);
  // The shortest round-trip digits come from to_chars in scientific form,
  // e.g. "-1.2345e+05"; the fixed form is rebuilt from its digits when the
  // exponent is in [-4, 6).
  char sci[kMaxFloatChars];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const size_t len = static_cast<size_t>(res.ptr - sci);
  // The exponent has two digits ("e+05") or three ("e-310").
  const size_t e_pos = sci[len - 4] == 'e' ? len - 4 : len - 5;
  int exp = 0;
  for (size_t i = e_pos + 2; i < len; ++i) exp = exp * 10 + (sci[i] - '0');
  if (sci[e_pos + 1] == '-') exp = -exp;
  if (exp < -4 || exp >= 6) return Put(p, std::string_view(sci, len));

  size_t i = 0;
  if (sci[0] == '-') {
    *p++ = '-';
    i = 1;
  }
  char digits[kMaxFloatChars];
  size_t nd = 0;
  for (; i < e_pos; ++i) {
    if (sci[i] != '.') digits[nd++] = sci[i];
  }
  if (exp < 0) {
    p = Put(p, "0.");
    for (int z = -exp - 1; z > 0; --z) *p++ = '0';
    return Put(p, std::string_view(digits, nd));
  }
  const size_t int_digits = static_cast<size_t>(exp) + 1;
  if (nd <= int_digits) {
    p = Put(p, std::string_view(digits, nd));
    for (size_t z = nd; z < int_digits; ++z) *p++ = '0';
    return p;
  }
  p = Put(p, std::string_view(digits, int_digits));
  *p++ = '.';
  return Put(p, std::string_view(digits + int_digits, nd - int_digits));
}

char* WriteLabelValue(char* p, std::string_view v) {
  for (const char c : v) {
    if (kEscapes[static_cast<unsigned char>(c)] & kValue) {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c;
    } else {
      *p++ = c;
    }
  }
  return p;
}

// A sample line whose metric and label names are all legacy names, written
// through a pointer into room made up front: the common case, kept free of
// per-piece capacity checks.
void AppendLegacySample(std::string& out, std::string_view name, const metrics::Sample& s) {
  const auto& labels = s.labels();
  size_t bound = name.size() + 2 + 1 + kMaxFloatChars + 1;
  for (const metrics::Label& l : labels) bound += l.name.size() + 2 * l.value.size() + 4;
  const size_t old = out.size();
  out.resize(old + bound);
  char* const begin = out.data() + old;
  char* p = Put(begin, name);
  if (!labels.empty()) {
    char sep = '{';
    for (const metrics::Label& l : labels) {
      *p++ = sep;
      sep = ',';
      p = Put(p, l.name);
      *p++ = '=';
      *p++ = '"';
      p = WriteLabelValue(p, l.value);
      *p++ = '"';
    }
    *p++ = '}';
  }
  *p++ = ' ';
  p = WriteFloat(p, s.value());
  *p++ = '\n';
  out.resize(old + static_cast<size_t>(p - begin));
}

}  // namespace

void AppendFloat(std::string& out, double v) {
  char buf[kMaxFloatChars];
  out.append(buf, static_cast<size_t>(WriteFloat(buf, v) - buf));
}

namespace {

// The label that a point of a summary or histogram adds after its series'
// labels.
struct PointLabel {
  std::string_view name;
  double value;
};

// One line in the general form: any name under any scheme, a name that
// allow-utf-8 keeps quoted going inside the braces ahead of the labels.
// legacy_name says whether IsLegacyName(name), which the caller knows.
// Inlined by force: as a call, it made AppendTextFamily's loop over counter,
// gauge and untyped samples dearer (callgrind: 3% more instructions per
// family), although that loop comes here only for names the legacy path
// cannot write.
[[gnu::always_inline]] inline void AppendSampleLine(std::string& out, std::string_view name,
                                                    bool legacy_name,
                                                    std::span<const metrics::Label> labels,
                                                    const PointLabel* point, Escaping scheme,
                                                    double value) {
  const bool name_in_braces = scheme == Escaping::AllowUTF8 && !legacy_name;
  const bool braces = name_in_braces || !labels.empty() || point != nullptr;
  bool first = true;
  if (name_in_braces) {
    out.push_back('{');
    AppendTextName(out, name, scheme);
    first = false;
  } else {
    AppendTextName(out, name, scheme);
    if (braces) out.push_back('{');
  }
  for (const metrics::Label& l : labels) {
    if (!first) out.push_back(',');
    first = false;
    AppendTextName(out, l.name, scheme);
    out.append("=\"");
    AppendLabelValue(out, l.value);
    out.push_back('"');
  }
  if (point != nullptr) {
    if (!first) out.push_back(',');
    out.append(point->name);
    out.append("=\"");
    AppendFloat(out, point->value);
    out.push_back('"');
  }
  if (braces) out.push_back('}');
  out.push_back(' ');
  AppendFloat(out, value);
  out.push_back('\n');
}

// The lines of a summary or histogram family, series by series, as client
// libraries write them: a histogram's buckets as name_bucket with "le", a
// summary's quantiles as name with "quantile", then name_sum and
// name_count. The suffixes go after the family name as the scheme writes
// it, so that every line of the family escapes alike.
void AppendDistributionLines(std::string& out, const metrics::MetricFamily& family,
                             Escaping scheme) {
  struct SeriesName {
    std::string text;
    bool legacy;
  };
  const std::string base =
      scheme == Escaping::AllowUTF8 ? family.name() : EscapeName(family.name(), scheme);
  auto named = [&](std::string_view suffix) {
    std::string text = base + std::string(suffix);
    const bool legacy = IsLegacyName(text);
    return SeriesName{std::move(text), legacy};
  };
  const SeriesName quantile = named(""), bucket = named("_bucket"), sum = named("_sum"),
                   count = named("_count");
  for (const metrics::Sample& s : family.samples) {
    const metrics::Distribution& d = *s.distribution();
    const auto labels = s.labels();
    for (const metrics::Quantile& q : d.quantiles()) {
      const PointLabel point{"quantile", q.quantile};
      AppendSampleLine(out, quantile.text, quantile.legacy, labels, &point, scheme, q.value);
    }
    for (const metrics::Bucket& b : d.buckets()) {
      const PointLabel point{"le", b.upper_bound};
      AppendSampleLine(out, bucket.text, bucket.legacy, labels, &point, scheme,
                       static_cast<double>(b.cumulative_count));
    }
    AppendSampleLine(out, sum.text, sum.legacy, labels, nullptr, scheme, d.sum());
    AppendSampleLine(out, count.text, count.legacy, labels, nullptr, scheme,
                     static_cast<double>(d.count()));
  }
}

}  // namespace

void AppendTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme) {
  const std::string& name = family.name();
  const bool legacy_name = IsLegacyName(name);
  auto append_name = [&] {
    if (legacy_name) {
      out.append(name);
    } else {
      AppendTextName(out, name, scheme);
    }
  };
  out.append("# HELP ");
  append_name();
  out.push_back(' ');
  AppendHelp(out, family.help());
  out.append("\n# TYPE ");
  append_name();
  out.push_back(' ');
  out.append(metrics::KindName(family.type));
  out.push_back('\n');

  if (metrics::IsDistribution(family.type)) {
    AppendDistributionLines(out, family, scheme);
    return;
  }
  for (const metrics::Sample& s : family.samples) {
    const auto& labels = s.labels();
    bool legacy = legacy_name;
    for (size_t i = 0; legacy && i < labels.size(); ++i) legacy = IsLegacyName(labels[i].name);
    if (legacy) {
      AppendLegacySample(out, name, s);
    } else {
      AppendSampleLine(out, name, legacy_name, labels, nullptr, scheme, s.value());
    }
  }
}

}  // namespace korvane::expfmt
