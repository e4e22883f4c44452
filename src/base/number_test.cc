#include "procfs/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::procfs {
namespace {

TEST(NumberTest, ParseUintDecimalAndPrefixes) {
  struct Case {
    std::string_view in;
    int base;
    uint64_t want;
    std::string err;  // empty: parses
  };
  const Case cases[] = {
      {"0", 10, 0, ""},
      {"18446744073709551615", 10, UINT64_MAX, ""},
      {"18446744073709551616", 10, 0, R"(parsing "18446744073709551616": value out of range)"},
      {"99999999999999999999x", 10, 0, R"(parsing "99999999999999999999x": value out of range)"},
      {"", 10, 0, R"(parsing "": invalid syntax)"},
      {"-1", 10, 0, R"(parsing "-1": invalid syntax)"},
      {"+1", 10, 0, R"(parsing "+1": invalid syntax)"},
      {"0x10", 10, 0, R"(parsing "0x10": invalid syntax)"},
      {"1_000", 10, 0, R"(parsing "1_000": invalid syntax)"},
      {" 1", 10, 0, R"(parsing " 1": invalid syntax)"},
      {"1\n", 10, 0, R"(parsing "1\n": invalid syntax)"},
      // Base taken from the prefix.
      {"0x1F", 0, 31, ""},
      {"0o17", 0, 15, ""},
      {"017", 0, 15, ""},
      {"0b101", 0, 5, ""},
      {"0", 0, 0, ""},
      {"1_000", 0, 1000, ""},
      {"0x_ff", 0, 255, ""},
      {"1__0", 0, 0, R"(parsing "1__0": invalid syntax)"},
      {"1_", 0, 0, R"(parsing "1_": invalid syntax)"},
      {"08", 0, 0, R"(parsing "08": invalid syntax)"},
      {"0x", 0, 0, R"(parsing "0x": invalid syntax)"},
      {"0x10000000000000000", 0, 0, R"(parsing "0x10000000000000000": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " base " + std::to_string(c.base));
    auto got = ParseUint(c.in, c.base);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.err);
    }
  }
}

TEST(NumberTest, ParseInt) {
  struct Case {
    std::string_view in;
    int64_t want;
    std::string err;
  };
  const Case cases[] = {
      {"12", 12, ""},
      {"-3", -3, ""},
      {"+7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 0, R"(parsing "-9223372036854775809": value out of range)"},
      {"a", 0, R"(parsing "a": invalid syntax)"},
      {"-", 0, R"(parsing "-": invalid syntax)"},
      {"", 0, R"(parsing "": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseInt(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.err);
    }
  }
}

TEST(NumberTest, ParseFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view in;
    double want;
    std::string err;
  };
  const Case cases[] = {
      {"0.52", 0.52, ""},
      {"-1.5e3", -1500, ""},
      {"+2", 2, ""},
      {".5", 0.5, ""},
      {"5.", 5, ""},
      {"Inf", inf, ""},
      {"-infinity", -inf, ""},
      {"1e-400", 0, ""},  // underflow rounds to zero
      {"18446744073709551615", 18446744073709551615.0, ""},
      {"1e400", inf, R"(parsing "1e400": value out of range)"},
      {"-1e400", -inf, R"(parsing "-1e400": value out of range)"},
      {"x", 0, R"(parsing "x": invalid syntax)"},
      {"1e", 0, R"(parsing "1e": invalid syntax)"},
      {"1,5", 0, R"(parsing "1,5": invalid syntax)"},
      {"", 0, R"(parsing "": invalid syntax)"},
      {"+-1", 0, R"(parsing "+-1": invalid syntax)"},
      {"2/180", 0, R"(parsing "2/180": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    double v = -1;
    const NumError e = ParseFloat64(c.in, v);
    EXPECT_EQ(v, c.want);  // the value obtained, also on failure
    if (c.err.empty()) {
      EXPECT_EQ(e, NumError::None);
    } else {
      ASSERT_NE(e, NumError::None);
      EXPECT_EQ(NumErrorText(c.in, e).message, c.err);
    }
  }
  double v = 0;
  EXPECT_EQ(ParseFloat64("NaN", v), NumError::None);
  EXPECT_TRUE(std::isnan(v));
}

}  // namespace
}  // namespace korvane::procfs
