/*
 * Feeds literal text to the string_view parse and checks the counts through Sizes, then checks the
 * exact text of each error. No file is opened, so neither ReadBuddyInfo nor FormatF is called
 * here.
 */
#include "procfs/buddyinfo.h"

#include <gtest/gtest.h>

namespace korvane::procfs {
namespace {

TEST(BuddyInfoParseTest, ZonesAndCounts) {
  auto b = ParseBuddyInfo(
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1 "
      "     3 \n"
      "Node 1, zone   Normal   2062   1066    883    974    644    453    291    133     63     16 "
      "   407\n"
      "Node 1, zone  Movable      1      2      3      4      5      6      7      8      9     10 "
      "    11\n");
  ASSERT_TRUE(b) << b.error().message;
  ASSERT_EQ(b->zones.size(), 3u);
  EXPECT_EQ(b->orders_per_zone, 11u);
  EXPECT_EQ(b->zones[0].node, "0");
  EXPECT_EQ(b->zones[0].zone, "DMA");
  EXPECT_EQ(b->zones[2].node, "1");
  EXPECT_EQ(b->zones[2].zone, "Movable");
  EXPECT_EQ(std::vector<double>(b->Sizes(0).begin(), b->Sizes(0).end()),
            (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 3}));
  // With 11 orders per zone this is counts[21], and the next check reads counts[22], its direct
  // neighbour, so a wrong stride shows at the border between zones 1 and 2.
  EXPECT_EQ(b->Sizes(1)[10], 407);
  EXPECT_EQ(b->Sizes(2)[0], 1);

  // No lines at all is a success with no zones, while a blank line between two good ones is an
  // error (first case of the next test).
  auto empty = ParseBuddyInfo("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->zones.empty());
}

TEST(BuddyInfoParseTest, ErrorTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"Node 0, zone DMA 1 2\n\nNode 0, zone DMA32 3 4\n",
       "Error Parsing File: Invalid number of fields, found: []"},
      {"Node 0, zone\n", "Error Parsing File: Invalid number of fields, found: [Node 0, zone]"},
      {"Node 0, zone DMA 1 2 3\nNode 0, zone Normal 1 2\n",
       "Error Parsing File: mismatch in number of buddyinfo buckets, previous count 3, new count "
       "2"},
      {"Node 0, zone DMA 1 x 3\n",
       R"(Error Parsing File: Invalid valid in buddyinfo: 0.000000: parsing "x": invalid syntax)"},
      {"Node 0, zone DMA 1e999\n",
       R"(Error Parsing File: Invalid valid in buddyinfo: +Inf: parsing "1e999": value out of range)"},
      {"Node 0, zone DMA 1\n" + std::string(kMaxLineBytes + 1, '7') + "\n",
       "line longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The label is cut because the last input holds 65537 digits, which would bury a failure
    // message.
    SCOPED_TRACE(c.in.substr(0, 60));
    auto b = ParseBuddyInfo(c.in);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, c.want);
  }
}

}  // namespace
}  // namespace korvane::procfs
