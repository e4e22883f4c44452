/*
 * Checks the text renderings, the UTF-8 validity and repair functions and the Result types against
 * exact expected values. The table-driven tests walk their cases under a SCOPED_TRACE, so that a
 * failure names the case it came from. The ResultTest at the end covers Result<T> and Status.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace korvane {
namespace {

TEST(QuoteTest, QuotesWithBackslashEscapes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The raw strings spell the expected backslashes as they appear in the output. The length of 5
  // in the control-character case keeps the trailing NUL in the input; a view made from the
  // literal alone would end before it.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
      {std::string_view("\a\b\f\v\0", 5), R"("\a\b\f\v\x00")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable code point kept
      {"\xff\xfe", R"("\xff\xfe")"},                 // invalid bytes
      {"a\xc3", R"("a\xc3")"},                       // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
    EXPECT_EQ(EscapedForm(c.in), c.want);
  }
}

TEST(QuoteTest, Lists) {
  EXPECT_EQ(ListV({}), "[]");
  EXPECT_EQ(ListV({"a", "b c", "d"}), "[a b c d]");
  EXPECT_EQ(EscapedForm(std::vector<std::string>{}), "[]string{}");
  EXPECT_EQ(EscapedForm(std::vector<std::string>{"a", "b\"", "\xff"}),
            R"([]string{"a", "b\"", "\xff"})");
}

TEST(UTF8Test, ValidityAndRepair) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string_view repaired;
  };
  // Repair works per bad byte, not per sequence: the truncated pair \xe2\x82 becomes two U+FFFD,
  // and the four bytes of a value above U+10FFFF become four.
  const Case cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"\xe2\x82\xac", true, "\xe2\x82\xac"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      {"\xf4\x90\x80\x80", false,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    // Quote turns invalid bytes into \xNN, which keeps the trace readable.
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(IsValidUTF8(c.in), c.valid);
    EXPECT_EQ(ToValidUTF8(c.in), c.repaired);
  }
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> ok = 3;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  Result<std::string> bad = Error("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "boom");
  Status none;
  EXPECT_TRUE(none);
  Status failed = Error("x");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "x");
}

}  // namespace
}  // namespace korvane
