/*
 * Table tests that pin down the number and duration parsers and the duration formatter, down to
 * the exact wording of their errors. Each row gives an input and the value or text expected of it,
 * and a scoped trace names the row that failed. The integer tests go through the forms that return
 * a Result, the float test calls the lower-level parser and builds its error text separately, and
 * formatted durations are parsed again to prove the round trip. The tests share no state, so their
 * order does not matter.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvane {
namespace {

// The same text can be good in one base and bad in the other: "1_000" is a syntax error in base
// 10, which takes digits only, and 1000 in base 0, which takes separators and prefixes.
TEST(NumberTest, ParseUintDecimalAndPrefixes) {
  struct Case {
    std::string_view in;
    int base;
    uint64_t want;
    std::string err;  // empty: parses
  };
  // The largest value ends in 615, so the row ending in 616 is the first that no longer fits. With
  // twenty nines and an "x" the value overflows before the bad character is reached, and the
  // answer must be range, not syntax. "08" fails because the leading zero selects octal, which has
  // no digit 8. The newline row expects a backslash and an "n" in its error, since the message
  // quotes its input escaped.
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
    // The want of a failing row is a filler 0 that is not compared, because a failed Result
    // carries an error in place of a value.
    if (c.err.empty()) {
      // An ASSERT leaves the test at once, so *got is not read from a Result that holds an error.
      // The price is that the rows after a failed one are not tried.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.err);
    }
  }
}

// Uses the default base 10, where a sign is allowed, unlike in ParseUint, but prefixes and
// separators are still outside the digits-only form.
TEST(NumberTest, ParseInt) {
  struct Case {
    std::string_view in;
    int64_t want;
    std::string err;
  };
  // The two limits differ by one: a magnitude of 9223372036854775808 fits with a minus sign and is
  // out of range without it. A sign alone is a syntax error, as at least one digit must follow.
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

// Calls ParseFloat64 and not ParseFloat, because the value left in the output on failure is part
// of what is checked, and a failed Result could not show it.
TEST(NumberTest, ParseFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view in;
    double want;
    std::string err;
  };
  // A double ends near 1.8e308, so 1e400 overflows to an infinity of the same sign and reports a
  // range error, while 1e-400 quietly becomes 0. The twenty-digit integer needs more than the 53
  // bits a double holds, so the parser and the literal beside it must both round to the same
  // neighbour.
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
    // No row expects -1, so a parser that returns without writing its output fails the comparison
    // below.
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
  // NaN compares unequal even to itself, so it cannot be a row of the table and needs isnan.
  double v = 0;
  EXPECT_EQ(ParseFloat64("NaN", v), NumError::None);
  EXPECT_TRUE(std::isnan(v));
}

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The sign is read before the prefix, so "-017" is minus octal 17, which is -15.
// "-0x8000000000000000" has a magnitude of 2^63, which fits only on the negative side.
TEST(ParseIntTest, BaseZeroAcceptsSignsPrefixesAndSeparators) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  // Each element names Case because the loop deduces an initializer_list from the elements; a bare
  // pair of braces has no type to deduce from.
  for (const Case& c : {
           Case{"0", 0},
           Case{"100", 100},
           Case{"-100", -100},
           Case{"+5", 5},
           Case{"0x10", 16},
           Case{"0X1f", 31},
           Case{"0o17", 15},
           Case{"0O17", 15},
           Case{"0b101", 5},
           Case{"0B11", 3},
           Case{"017", 15},
           Case{"-017", -15},
           Case{"0_7", 7},
           Case{"1_000_000", 1000000},
           Case{"0x_1f", 31},
           Case{"9223372036854775807", std::numeric_limits<int64_t>::max()},
           Case{"-9223372036854775808", std::numeric_limits<int64_t>::min()},
           Case{"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseInt(c.in, 0);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// The lead is joined on with nothing added, so its colon and space belong to the argument.
// Hexadecimal gets no special treatment at the limit: 0x8000000000000000 is 2^63, one too many,
// and is not taken as the bit pattern of a negative number. A separator must have a digit or
// prefix before it and a digit after it, which rules out "_1", "1_" and "1__0".
TEST(ParseIntTest, BaseZeroRefusesWithTheLeadBeforeTheText) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  for (const Case& c : {
           Case{"", R"(strconv.ParseInt: parsing "": invalid syntax)"},
           Case{"+", R"(strconv.ParseInt: parsing "+": invalid syntax)"},
           Case{"abc", R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
           Case{"1.5", R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
           Case{" 1", R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
           Case{"0x", R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
           Case{"08", R"(strconv.ParseInt: parsing "08": invalid syntax)"},
           Case{"0b2", R"(strconv.ParseInt: parsing "0b2": invalid syntax)"},
           Case{"1__0", R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
           Case{"_1", R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
           Case{"1_", R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
           Case{"--1", R"(strconv.ParseInt: parsing "--1": invalid syntax)"},
           Case{"9223372036854775808",
                R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
           Case{"-9223372036854775809",
                R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
           Case{"0x8000000000000000",
                R"(strconv.ParseInt: parsing "0x8000000000000000": value out of range)"},
           Case{
               "123456789012345678901234567890",
               R"(strconv.ParseInt: parsing "123456789012345678901234567890": value out of range)"},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseInt(c.in, 0, "strconv.ParseInt: ");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.want);
  }
}

// Parts add up: 1h1m1s is 3661 seconds, and the ms, us and ns that follow fill the nine digits
// below as 001001001. The limit in nanoseconds is about 2562047.79 hours, so 2562047h is the
// largest whole number of hours that fits.
TEST(ParseDurationTest, AcceptsUnitsFractionsAndSums) {
  struct Case {
    std::string_view in;
    nanoseconds want;
  };
  // The "\xB5" and "\xBC" escapes end where they should only because the "s" after them is not a
  // hexadecimal digit.
  for (const Case& c : {
           Case{"0", nanoseconds(0)},
           Case{"-0", nanoseconds(0)},
           Case{"1s", seconds(1)},
           Case{"+5m", minutes(5)},
           Case{"1.5h", minutes(90)},
           Case{"2h45m", minutes(165)},
           Case{"1m30s", seconds(90)},
           Case{"-3us", microseconds(-3)},
           Case{"1\xC2\xB5s", microseconds(1)},  // micro sign
           Case{"1\xCE\xBCs", microseconds(1)},  // Greek mu
           Case{"100ns", nanoseconds(100)},
           Case{".5s", milliseconds(500)},
           Case{"1.s", seconds(1)},
           Case{"0.000000001s", nanoseconds(1)},
           Case{"1.0000000019s", nanoseconds(1000000001)},  // digits past ns are cut
           Case{"1h1m1s1ms1us1ns", nanoseconds(3661001001001)},
           Case{"168h", hours(168)},
           Case{"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
           Case{"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
           Case{"2562047h", hours(2562047)},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

// A unit runs up to the next digit or point, so "1h-1m" reports "h-" as its unit and "1s " keeps
// the space. In "1.5.5s" the second point follows the number directly, which leaves the unit empty
// and so missing. Overflow is reported as an invalid duration, whether it comes from the digits,
// as in the twenty nines, or from the scaling, as in 2562048h.
TEST(ParseDurationTest, RefusesWithTheDurationParsersText) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  for (const Case& c : {
           Case{"", R"(time: invalid duration "")"},
           Case{"-", R"(time: invalid duration "-")"},
           Case{"90", R"(time: missing unit in duration "90")"},
           Case{"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
           Case{"1x", R"(time: unknown unit "x" in duration "1x")"},
           Case{"1s ", R"(time: unknown unit "s " in duration "1s ")"},
           Case{"1S", R"(time: unknown unit "S" in duration "1S")"},
           Case{"s", R"(time: invalid duration "s")"},
           Case{".s", R"(time: invalid duration ".s")"},
           Case{"1h-1m", R"(time: unknown unit "h-" in duration "1h-1m")"},
           Case{"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
           Case{"2562048h", R"(time: invalid duration "2562048h")"},
           Case{"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
           Case{"5000000000h5000000000h", R"(time: invalid duration "5000000000h5000000000h")"},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.want);
  }
}

// The text must match exactly and must also parse back to the same count of nanoseconds.
TEST(FormatDurationTest, WritesTheFormThatParsesBack) {
  struct Case {
    int64_t ns;
    std::string_view want;
  };
  // Below one second a single unit is used; from one minute up, the smaller units are written even
  // when zero, as in "1h0m0s". INT64_MIN has no positive counterpart in int64_t, so its row covers
  // a magnitude that plain negation cannot produce.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'500, "1.5\u00b5s"},
      {250'000'000, "250ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {168 * 3'600'000'000'000, "168h0m0s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {-1'500'000'000, "-1.5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string got = FormatDuration(std::chrono::nanoseconds(c.ns));
    EXPECT_EQ(got, c.want);
    auto back = ParseDuration(got);
    ASSERT_TRUE(back) << back.error().text();
    // Comparing whole nanoseconds reveals the loss of even the last fraction digit.
    EXPECT_EQ(back->count(), c.ns);
  }
}

}  // namespace
}  // namespace korvane
