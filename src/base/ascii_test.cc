/*
 * Checks the ASCII folding, comparison and hex helpers on plain values, with no fixture or shared
 * state. The first test mixes letters with characters next to them in the code table and with
 * UTF-8 bytes; the second compares HexValue with a result worked out separately and runs AppendHex
 * over a table.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(AsciiTest, FoldsOnlyASCIILetters) {
  // "Ä" (C3 84) and the Kelvin sign (E2 84 AA) hold bytes that a signed-char
  // or locale-dependent fold would touch.
  EXPECT_EQ(LowerASCII("Info-WARN_09 @[`{ \xc3\x84\xe2\x84\xaa"),
            "info-warn_09 @[`{ \xc3\x84\xe2\x84\xaa");
  std::string upper;
  for (char c : std::string_view("ab-Z\xc3\xa4")) upper += ToUpperASCII(c);
  EXPECT_EQ(upper, "AB-Z\xc3\xa4");
  EXPECT_TRUE(EqualsFoldASCII("Basic", "bASIC"));
  EXPECT_FALSE(EqualsFoldASCII("Basic", "Basi"));
  EXPECT_FALSE(EqualsFoldASCII("[", "{"));  // 0x5B and 0x7B differ only by the case bit
  EXPECT_TRUE(HasPrefixFoldASCII("MITIGATION: x", "mitigation:"));
  EXPECT_FALSE(HasPrefixFoldASCII("Mitig", "mitigation:"));
}

TEST(AsciiTest, HexDigits) {
  // Counted in an int because a char cannot reach 256 and the loop would not end; the cast then
  // gives HexValue every byte value.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(HexValue(ch), want) << c;
  }

  struct Case {
    uint32_t v;
    int min_digits;
    bool upper;
    std::string want;
  };
  const Case cases[] = {
      {0, 1, false, "0"},
      {0x7f, 2, false, "7f"},
      {0x7, 2, true, "07"},
      {0xab, 4, false, "00ab"},
      {0xab, 2, true, "AB"},
      {0x1f600, 4, false, "1f600"},
      {0xe0001, 8, false, "000e0001"},
      {0xffffffff, 1, true, "FFFFFFFF"},
  };
  for (const Case& c : cases) {
    // The x already in out shows that AppendHex leaves earlier text alone.
    std::string out = "x";
    AppendHex(out, c.v, c.min_digits, c.upper);
    EXPECT_EQ(out, "x" + c.want) << c.v;
  }
}

}  // namespace
}  // namespace korvane
