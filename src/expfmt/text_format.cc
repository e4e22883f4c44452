#include "expfmt/text_format.h"

#include <charconv>
#include <cmath>

#include "base/quote.h"

namespace korvane::expfmt {
namespace {

bool IsLegacyChar(char32_t c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t r) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHexDigits[r & 0xF];
    r >>= 4;
  } while (r != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Appends s with each of the listed characters replaced by its escape. Runs
// without special characters are copied in one piece.
template <size_t N>
void AppendEscaped(std::string& out, std::string_view s, const char (&specials)[N]) {
  const std::string_view set(specials, N - 1);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (set.find(c) == std::string_view::npos) continue;
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    out.push_back(c == '\n' ? 'n' : c);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

void AppendHelp(std::string& out, std::string_view help) { AppendEscaped(out, help, "\\\n"); }
void AppendLabelValue(std::string& out, std::string_view v) { AppendEscaped(out, v, "\\\"\n"); }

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

std::string_view TypeName(metrics::ValueKind kind) {
  switch (kind) {
    case metrics::ValueKind::Counter: return "counter";
    case metrics::ValueKind::Gauge: return "gauge";
    case metrics::ValueKind::Untyped: return "untyped";
  }
  return "untyped";
}

}  // namespace

bool IsLegacyName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsLegacyChar(static_cast<unsigned char>(name[i]), i == 0)) return false;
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
    const Rune r = DecodeRune(name.substr(i));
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

void AppendFloat(std::string& out, double v) {
  if (v == 0) {
    out.push_back('0');
    return;
  }
  if (v == 1) {
    out.push_back('1');
    return;
  }
  if (v == -1) {
    out.append("-1");
    return;
  }
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form,
  // e.g. "-1.2345e+05"; the fixed form is rebuilt from its digits when the
  // exponent is in [-4, 6).
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out.append(sci);
    return;
  }
  char digits[24];
  size_t nd = 0;
  size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  for (; i < e_pos; ++i) {
    if (sci[i] != '.') digits[nd++] = sci[i];
  }
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
    return;
  }
  const size_t int_digits = static_cast<size_t>(exp) + 1;
  if (nd <= int_digits) {
    out.append(digits, nd);
    out.append(int_digits - nd, '0');
  } else {
    out.append(digits, int_digits);
    out.push_back('.');
    out.append(digits + int_digits, nd - int_digits);
  }
}

void AppendTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme) {
  const std::string& name = family.name();
  out.append("# HELP ");
  AppendTextName(out, name, scheme);
  out.push_back(' ');
  AppendHelp(out, family.help());
  out.append("\n# TYPE ");
  AppendTextName(out, name, scheme);
  out.push_back(' ');
  out.append(TypeName(family.type));
  out.push_back('\n');

  // A quoted name goes inside the braces, ahead of the label pairs.
  const bool name_in_braces = scheme == Escaping::AllowUTF8 && !IsLegacyName(name);
  for (const metrics::Sample& s : family.samples) {
    const auto& labels = s.labels();
    bool first = true;
    if (name_in_braces) {
      out.push_back('{');
      AppendTextName(out, name, scheme);
      first = false;
    } else {
      AppendTextName(out, name, scheme);
      if (!labels.empty()) out.push_back('{');
    }
    for (const metrics::Label& l : labels) {
      if (!first) out.push_back(',');
      first = false;
      AppendTextName(out, l.name, scheme);
      out.append("=\"");
      AppendLabelValue(out, l.value);
      out.push_back('"');
    }
    if (name_in_braces || !labels.empty()) out.push_back('}');
    out.push_back(' ');
    AppendFloat(out, s.value());
    out.push_back('\n');
  }
}

}  // namespace korvane::expfmt
