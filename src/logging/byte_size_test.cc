/*
 * Runs ParseByteSize over three tables: unit spellings, number forms with spacing, and refusals
 * with their exact texts. Each test names the current input with SCOPED_TRACE and asserts
 * has_value() before reading the value or the error, so the first row with the wrong outcome ends
 * that test.
 */
#include "logging/byte_size.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::logging {
namespace {

TEST(ParseByteSizeTest, AllUnitNamesInAnyCase) {
  struct Case {
    std::string_view unit;
    int64_t factor;
  };
  // The factors are low enough for 3 * factor to fit int64_t: the largest product, 3 * 2^60 =
  // 3458764513820540928, is below 2^63.
  const Case cases[] = {
      {"", 1},
      {"b", 1},
      {"k", 1000},
      {"kb", 1000},
      {"ki", 1024},
      {"kib", 1024},
      {"m", 1000000},
      {"mb", 1000000},
      {"mi", 1048576},
      {"mib", 1048576},
      {"g", 1000000000},
      {"gb", 1000000000},
      {"gi", 1073741824},
      {"gib", 1073741824},
      {"t", 1000000000000},
      {"tb", 1000000000000},
      {"ti", 1099511627776},
      {"tib", 1099511627776},
      {"p", 1000000000000000},
      {"pb", 1000000000000000},
      {"pi", 1125899906842624},
      {"pib", 1125899906842624},
      {"e", 1000000000000000000},
      {"eb", 1000000000000000000},
      {"ei", 1152921504606846976},
      {"eib", 1152921504606846976},
  };
  for (const Case& c : cases) {
    std::string upper(c.unit);
    // Holds only for the letters a to z, so the table must list its units in lower case.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    std::string spaced = "3 ";
    spaced += upper;
    spaced += ' ';
    std::string lower = "3";
    lower += c.unit;
    std::string caps = "3";
    caps += upper;
    for (const std::string& text : {lower, caps, spaced}) {
      SCOPED_TRACE(text);
      auto got = ParseByteSize(text);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, 3 * c.factor);
    }
  }
}

TEST(ParseByteSizeTest, NumbersAndSpacing) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  // 7.99 * 2^60 is about 9211842821808707338; doubles of this size lie 1024 apart, and the nearest
  // is the wanted 9211842821808707584.
  for (const Case& c : {
           Case{"10MB", 10000000}, Case{"10 mb", 10000000}, Case{"10Mb", 10000000},
           Case{"10M", 10000000}, Case{"10MiB", 10485760}, Case{"10 KiB", 10240}, Case{"10", 10},
           Case{"1.5KB", 1500}, Case{"1,024", 1024}, Case{"0.7", 0},  // fractions of a byte are cut
           Case{".5k", 500}, Case{"5.k", 5000}, Case{"10\t kb \n", 10000},
           Case{"1\xE2\x84\xAA", 1000},  // Kelvin sign lower-cases to k
           Case{"7.99EiB", 9211842821808707584},
           Case{"9223372036854774784", 9223372036854774784},  // largest double below 2^63
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseByteSize(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseByteSizeTest, RefusesWithItsTexts) {
  struct Case {
    std::string_view in;
    std::string want;
  };
  // A 1 with 400 zeros exceeds the largest double, about 1.8e308, hence a range error from the
  // number parser and not "too large". The string must outlive the loop, since Case::in only views
  // it.
  const std::string zeros(400, '0');
  const std::string huge = "1" + zeros;
  // 9223372036854775807 is 2^63 - 1, but as a double it rounds up to 2^63 and is refused. In "1e3"
  // the number ends before the e, so exponents are not read; a leading space or minus sign leaves
  // the number empty.
  for (const Case& c : {
           Case{"10XB", "unhandled size name: xb"},
           Case{"10 X B", "unhandled size name: x b"},
           Case{"1e3", "unhandled size name: e3"},
           Case{"MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
           Case{"", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
           Case{" 10MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
           Case{"-1", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
           Case{",", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
           Case{".", R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
           Case{"1.2.3MB", R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
           // Full-width digits are digits, but not ones the number parser reads.
           Case{"\xEF\xBC\x91\xEF\xBC\x90MB",
                "strconv.ParseFloat: parsing \"\xEF\xBC\x91\xEF\xBC\x90\": invalid syntax"},
           Case{"8EiB", "too large: 8EiB"},
           Case{"9223372036854775807", "too large: 9223372036854775807"},
           Case{"20EB", "too large: 20EB"},
           Case{huge, "strconv.ParseFloat: parsing \"" + huge + "\": value out of range"},
       }) {
    SCOPED_TRACE(c.in.substr(0, 40));
    auto got = ParseByteSize(c.in);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvane::logging
