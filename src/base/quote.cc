/*
 * Decodes, checks and writes UTF-8, and turns arbitrary bytes into quoted, escaped text. The
 * functions that scan a string step through it with DecodeUTF8, which reports a bad byte as the
 * replacement character with width 1. A real U+FFFD in the text has width 3, so value and width
 * must be tested together. Quoting then asks IsPrint whether a code point is written as it stands
 * or as an escape.
 */
#include "base/quote.h"

#include <array>

#include "base/ascii.h"

namespace korvane {

// The width is 0 only for empty input, so a loop that steps by it moves forward while bytes
// remain.
CodePoint DecodeUTF8(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
  // none of them counts as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  // A sequence cut short gives up one byte, not the rest, so decoding can resume at the next byte.
  if (s.size() < static_cast<size_t>(need) + 1) return {kReplacementChar, 1};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // The bytes E0 80 80 yield 0, below the minimum of 0x800 for three bytes, and ED A0 80 yields
  // the surrogate 0xD800; both are refused.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacementChar, 1};
  return {r, need + 1};
}

bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    CodePoint r = DecodeUTF8(s.substr(i));
    if (r.value == kReplacementChar && r.width == 1) return false;
    i += static_cast<size_t>(r.width);
  }
  return true;
}

// Expects a valid code point and does not check it. U+00B5 takes the two-byte branch: 0xC0 | 2 and
// 0x80 | 0x35 give C2 B5.
void AppendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    CodePoint r = DecodeUTF8(s.substr(i));
    // Each bad byte gets its own three-byte mark, so the result can outgrow the reserved size.
    if (r.value == kReplacementChar && r.width == 1) {
      AppendUTF8(out, kReplacementChar);
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.width)));
    }
    i += static_cast<size_t>(r.width);
  }
  return out;
}

namespace {

struct Range {
  char32_t lo, hi;
};

// Code points outside the graphic categories that occur in practice: separators
// other than the ASCII space, format characters, private use, surrogates and
// noncharacters. Unassigned code points are treated as printable; the kernel
// and the configuration never carry them.
constexpr std::array<Range, 27> kNonPrint{{
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},     {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},     {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},     {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},     {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},     {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x1FFFE, 0x1FFFF}, {0xE0001, 0xE0001},   {0xE0020, 0xE007F},
    {0xEFFFE, 0xEFFFF}, {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF},
}};

}  // namespace

bool IsPrint(char32_t r) {
  if (r >= 0x20 && r < 0x7F) return true;
  // The table must stay sorted and free of overlaps, as the first range ending at or after r
  // decides. U+00A1 lies past 00A0 and before 00AD, so it is printable.
  for (const Range& range : kNonPrint) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    CodePoint r = DecodeUTF8(s.substr(i));
    // Writes the byte itself, as the decoded value is only the mark: a stray 0x80 becomes \x80.
    if (r.value == kReplacementChar && r.width == 1) {
      out += "\\x";
      AppendHex(out, b, 2);
      ++i;
      continue;
    }
    // Advance before the switch, because its cases continue the outer loop directly.
    i += static_cast<size_t>(r.width);
    switch (r.value) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(r.value)) {
      AppendUTF8(out, r.value);
    } else if (r.value < 0x20 || r.value == 0x7F) {
      out += "\\x";
      AppendHex(out, r.value, 2);
    } else if (r.value < 0x10000) {
      out += "\\u";
      AppendHex(out, r.value, 4);
    } else {
      out += "\\U";
      AppendHex(out, r.value, 8);
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// Items are not quoted, so one item "a b" and the two items "a" and "b" both give [a b].
std::string ListV(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

// Quoting keeps the items apart where ListV cannot; an empty list gives []string{}.
std::string EscapedForm(const std::vector<std::string>& items) {
  std::string out = "[]string{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    AppendQuoted(out, items[i]);
  }
  out.push_back('}');
  return out;
}

}  // namespace korvane
