/*
 * Runs the parser over two tables of lines, one it must accept and one it must refuse. Accepted
 * lines are compared by ids and by the statistics in use, refused ones by the whole error message.
 * Each line is traced, so a failure names the case it came from.
 */
#include "procfs/diskstats.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::procfs {
namespace {

// Cuts the fixed array down to its first count values, so one comparison checks both how many
// statistics were found and what they are. Comparing the whole array would let a wrong count pass
// when the values beyond it are zero.
std::vector<uint64_t> Stats(const DiskStats& d) {
  return std::vector<uint64_t>(d.stats.begin(), d.stats.begin() + static_cast<long>(d.count));
}

// The three shapes kernels write, and lines with fields beyond them.
TEST(DiskStatsParseTest, FieldCountsGiveTheStatisticsOfTheirKernel) {
  struct Case {
    std::string_view line;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {"   8       0 sda 1 2 3 4 5 6 7 8 9 10 11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"8 0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"\t8\t0\tsda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      // Not a shape of any kernel: the values of the last whole shape.
      {"8 0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      // A later kernel's extra fields, numbers or not, are not read.
      {"8 0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      // Exact to the last unit, past 2^53.
      {"8 0 sda 18446744073709551615 9007199254740993 0 0 0 0 0 0 0 0 0",
       {18446744073709551615u, 9007199254740993u, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto d = ParseDiskStatsLine(c.line);
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->major, "8");
    EXPECT_EQ(d->minor, "0");
    EXPECT_EQ(d->device, "sda");
    EXPECT_EQ(Stats(*d), c.want);
  }
  // A device name may hold a slash; it is taken as one field, like any other text without blanks.
  auto odd = ParseDiskStatsLine(" 104 0 cciss/c0d0 1 2 3 4 5 6 7 8 9 10 11");
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->major, "104");
  EXPECT_EQ(odd->device, "cciss/c0d0");
}

TEST(DiskStatsParseTest, ErrorTexts) {
  struct Case {
    std::string_view line;
    std::string_view want;
  };
  // Statistics are numbered from 1 after the three ids, so the bad 4.5, seventh on its line, is
  // reported as field 4. The last case is 2^64, one more than a uint64 holds, and must give a
  // range error, not a syntax error.
  const Case cases[] = {
      {"", R"(diskstats line "": 0 fields, want at least 14)"},
      {"8 0 sda 1 2 3 4 5 6 7 8 9 10", R"(diskstats line "8 0 sda 1 2 3 4 5 6 7 8 9 10": 13 )"
                                       R"(fields, want at least 14)"},
      {"x 0 sda 1 2 3 4 5 6 7 8 9 10 11",
       R"(diskstats line "x 0 sda 1 2 3 4 5 6 7 8 9 10 11": major: parsing "x": invalid syntax)"},
      {"8 -1 sda 1 2 3 4 5 6 7 8 9 10 11",
       R"(diskstats line "8 -1 sda 1 2 3 4 5 6 7 8 9 10 11": minor: parsing "-1": invalid syntax)"},
      {"8 0 sda 1 2 3 4.5 5 6 7 8 9 10 11",
       R"(diskstats line "8 0 sda 1 2 3 4.5 5 6 7 8 9 10 11": field 4: parsing "4.5": invalid )"
       R"(syntax)"},
      // The 15th field is read when there are 18: a bad one fails the line.
      {"8 0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 -5",
       R"(diskstats line "8 0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 -5": field 15: parsing "-5": )"
       R"(invalid syntax)"},
      {"8 0 sda 18446744073709551616 2 3 4 5 6 7 8 9 10 11",
       R"(diskstats line "8 0 sda 18446744073709551616 2 3 4 5 6 7 8 9 10 11": field 1: parsing )"
       R"("18446744073709551616": value out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto d = ParseDiskStatsLine(c.line);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, c.want);
  }
}

}  // namespace
}  // namespace korvane::procfs
