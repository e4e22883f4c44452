#include "procfs/process_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::procfs {
namespace {

// Fields 3 to 24 of a real stat file: utime 7, stime 3, num_threads 5,
// starttime 4242, vsize 123456789, rss 1500.
constexpr std::string_view kTail =
    " S 1 1234 1234 0 -1 4194560 900 0 2 0 7 3 0 0 20 0 5 0 4242 123456789 1500 "
    "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 17 1 0 0 0 0 0\n";

TEST(ProcessStatTest, ReadsTheFieldsAfterTheCommandName) {
  // A command name may hold blanks and parentheses of its own: only the
  // last closing parenthesis ends it.
  for (std::string_view name : {"(korvane)", "(a b) (c))", "()"}) {
    SCOPED_TRACE(name);
    auto st = ParseProcessStat("1234 " + std::string(name) + std::string(kTail));
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(*st, (ProcessStat{7, 3, 5, 4242, 123456789, 1500}));
  }
}

TEST(ProcessStatTest, RefusesWhatIsNotAStatFile) {
  struct Case {
    std::string data;
    std::string error;
  };
  const Case cases[] = {
      {"", "/proc/self/stat: no closing parenthesis after the command name"},
      {"1234 (korvane S 1 2 3", "/proc/self/stat: no closing parenthesis after the command name"},
      {"1234 (korvane) S 1 1234 1234 0 -1 4194560 900 0 2 0 7 3",
       "/proc/self/stat: too few fields (15)"},
      {"1234 (korvane) S 1 1234 1234 0 -1 4194560 900 0 2 0 7 x 0 0 20 0 5 0 4242 1 1",
       "/proc/self/stat: stime: parsing \"x\": invalid syntax"},
      {"1234 (korvane) S 1 1234 1234 0 -1 4194560 900 0 2 0 7 3 0 0 20 0 5 0 4242 1 -1",
       "/proc/self/stat: rss: parsing \"-1\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto st = ParseProcessStat(c.data);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
}

}  // namespace
}  // namespace korvane::procfs
