/*
 * Holds the interface-line parser to two tables, one of lines it must accept and one of lines it
 * must refuse. An accepted line is compared by device name and by all its values; a refused one by
 * the whole error message, so rewording an error in the parser breaks this suite. Each case is
 * traced by its input line, and a fatal check ends the test at the first line that goes the wrong
 * way.
 */
#include "procfs/netdev.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::procfs {
namespace {

TEST(NetDevParseTest, NameBeforeTheFirstColonAndSixteenExactValues) {
  struct Case {
    std::string_view line;
    std::string_view device;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {"  eth0: 1215645    2751    1    2    3     4          5         6  1782404    4324    7    "
       "8    9   427      10         11",
       "eth0",
       {1215645, 2751, 1, 2, 3, 4, 5, 6, 1782404, 4324, 7, 8, 9, 427, 10, 11}},
      // A name of 15 characters runs into a first value of 20 digits.
      {"verylongifname0:18446744073709551615 9007199254740993 0 0 0 0 0 0 1 2 3 4 5 6 7 8",
       "verylongifname0",
       {18446744073709551615u, 9007199254740993u, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      // Only the first colon ends the name; white space around it goes.
      {" \tbr-lan :1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\r",
       "br-lan",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto d = ParseNetDevLine(c.line);
    // Fatal, since the lines below dereference the result.
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->device, c.device);
    // Comparing vectors compares their lengths too, so a case that lists 15 numbers fails instead
    // of matching on the first 15.
    EXPECT_EQ(std::vector<uint64_t>(d->values.begin(), d->values.end()), c.want);
  }
}

TEST(NetDevParseTest, ErrorTexts) {
  struct Case {
    std::string_view line;
    std::string_view want;
  };
  // Messages number the values from 1: "1:6" is the sixteenth field, hence value 16.
  // 18446744073709551616 is 2^64, one more than a uint64 holds.
  const Case cases[] = {
      {" face |bytes    packets", R"(net/dev line " face |bytes    packets": no ':' after the )"
                                  R"(interface name)"},
      {"  : 1 2", R"(net/dev line "  : 1 2": no interface name)"},
      {"eth0: 1 2 3", R"(net/dev line "eth0: 1 2 3": 3 values, want 16)"},
      {"eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       R"(net/dev line "eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17": more than 16 values)"},
      {"eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 1:6",
       R"(net/dev line "eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 1:6": value 16: parsing )"
       R"("1:6": invalid syntax)"},
      {"eth0: 18446744073709551616 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
       R"(net/dev line "eth0: 18446744073709551616 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16": value )"
       R"(1: parsing "18446744073709551616": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto d = ParseNetDevLine(c.line);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, c.want);
  }
}

}  // namespace
}  // namespace korvane::procfs
