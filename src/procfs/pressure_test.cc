/*
 * Checks the pressure parser against texts it must accept, with one, both or neither of the two
 * totals, and against texts it must refuse, by their exact messages. Every call passes the same
 * file label, which the parser only copies to the front of its errors; no file is opened.
 */
#include "procfs/pressure.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::procfs {
namespace {

TEST(PressureParseTest, TotalsOfEachShape) {
  struct Case {
    std::string_view text;
    // An absent line must stay nullopt, which differs from a total of 0: the first case expects 0
    // for full, the second nullopt.
    std::optional<uint64_t> some, full;
  };
  const Case cases[] = {
      {"some avg10=38.54 avg60=14.99 avg300=9.00 total=9403374079\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       9403374079u, 0u},
      // cpu before Linux 5.13; irq, which has only a full line.
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=12\n", 12u, std::nullopt},
      {"full avg10=0.00 avg60=0.00 avg300=0.00 total=7", std::nullopt, 7u},
      // Exact past 2^53; fields after total, lines of another kind and
      // blank lines are not read.
      {"some total=18446744073709551615 later=x\n\nboth avg10=1 total=y\n"
       "full avg10=0.00 total=9007199254740993\n",
       18446744073709551615u, 9007199254740993u},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParsePressure("pressure/io", c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->some_us, c.some);
    EXPECT_EQ(got->full_us, c.full);
  }
}

TEST(PressureParseTest, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // In the last case the repeated line is the one quoted, and it is refused before its number is
  // parsed.
  const Case cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00\n",
       R"(pressure/io line "some avg10=0.00 avg60=0.00 avg300=0.00": no total)"},
      {"full", R"(pressure/io line "full": no total)"},
      {"some total=-1", R"(pressure/io line "some total=-1": total: parsing "-1": invalid syntax)"},
      {"full total=", R"(pressure/io line "full total=": total: parsing "": invalid syntax)"},
      {"some total=18446744073709551616",
       R"(pressure/io line "some total=18446744073709551616": total: parsing )"
       R"("18446744073709551616": value out of range)"},
      {"some total=1\nsome total=2\n", R"(pressure/io line "some total=2": a second some line)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParsePressure("pressure/io", c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
  // 13 bytes and 70000 more make a line of 70013, above the limit of 65536. Its total is well
  // formed, so the error can come only from the line scanner, and that message does not quote the
  // line.
  const std::string long_line = "some total=1 " + std::string(70000, 'x');
  auto too_long = ParsePressure("pressure/io", long_line);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "pressure/io: line longer than 65536 bytes");
}

}  // namespace
}  // namespace korvane::procfs
