#include "procfs/cpu_list.h"

#include <gtest/gtest.h>

namespace korvane::procfs {
namespace {

TEST(CPUListTest, ParsesItemsAndReportsErrors) {
  struct Case {
    std::string_view in;
    std::vector<uint16_t> want;
    std::string err;  // empty: parses
  };
  const Case cases[] = {
      {"", {}, ""},
      {"\n", {}, ""},
      {"2-3,6\n", {2, 3, 6}, ""},
      {"0-2,8,10-11", {0, 1, 2, 8, 10, 11}, ""},
      {"6,2", {6, 2}, ""},  // order as met
      {"1,,3,", {1, 3}, ""},
      {"5-3,7", {7}, ""},  // a backwards range adds nothing
      {"65537", {1}, ""},  // low 16 bits
      {"\n\n", {}, R"(parsing "\n": invalid syntax)"},
      {"1, 2", {}, R"(parsing " 2": invalid syntax)"},
      {"x", {}, R"(parsing "x": invalid syntax)"},
      {"1-2-3", {}, "invalid cpu range: 1-2-3"},
      {"-3", {}, R"(invalid cpu start range: parsing "": invalid syntax)"},
      {"a-3", {}, R"(invalid cpu start range: parsing "a": invalid syntax)"},
      {"1-", {}, R"(invalid cpu end range: parsing "": invalid syntax)"},
      {"1-99999999999999999999",
       {},
       R"(invalid cpu end range: parsing "99999999999999999999": value out of range)"},
      // A range wider than 16-bit numbers can tell apart is refused rather
      // than expanded into billions of entries.
      {"0-4294967295", {}, "invalid cpu range: 0-4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseCPUList(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.err);
    }
  }
  auto widest = ParseCPUList("0-65535");
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->size(), 65536u);
  EXPECT_EQ(widest->back(), 65535);
}

}  // namespace
}  // namespace korvane::procfs
