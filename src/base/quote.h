// Text renderings that message texts are made of: %q quoting, the plain list
// form of %v and the escaped forms of %#v, byte for byte as the messages show
// them. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// %q: the text in double quotes; backslash escapes for the quote, the
// backslash and the usual control characters (\a \b \f \n \r \t \v), \xNN for
// other control bytes and for each byte that is not valid UTF-8, \uNNNN or
// \UNNNNNNNN for other code points that are not printable. Printable ones stay.
std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);

// %v of a list of texts: "[a b c]".
std::string ListV(const std::vector<std::string>& items);

// %#v of a text: the same as Quote.
inline std::string EscapedForm(std::string_view text) { return Quote(text); }
// %#v of a list of texts: []string{"a", "b"}.
std::string EscapedForm(const std::vector<std::string>& items);

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms, at most
// U+10FFFF).
bool IsValidUTF8(std::string_view text);

// Decodes the UTF-8 code point at the start of text. On invalid input returns
// U+FFFD with a width of 1, so that a caller steps over one bad byte at a time;
// on empty input a width of 0.
struct CodePoint {
  char32_t value;
  int width;
};
CodePoint DecodeUTF8(std::string_view text);
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 encoding of r.
void AppendUTF8(std::string& out, char32_t r);

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string ToValidUTF8(std::string_view text);

// Whether a code point is printable: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace korvane
