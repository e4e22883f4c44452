/*
 * Runs the load average collector against a temporary proc tree, one tree per case, and compares
 * both the samples and the log. A case expects either the three good samples and a silent log, or
 * no samples and exactly one error line.
 */
#include "collectors/loadavg.h"

#include <gtest/gtest.h>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

TEST(LoadAvgCollectorTest, SamplesAndErrors) {
  const std::vector<std::string> good = {R"(node_load1 0.52 gauge "1m load average.")",
                                         R"(node_load5 0.58 gauge "5m load average.")",
                                         R"(node_load15 0.59 gauge "15m load average.")"};
  struct Case {
    std::optional<std::string> loadavg;  // none: no file
    std::string error;                   // empty: the three good samples
  };
  // The NUL case gives its length, 8, because a plain literal would end at the first NUL. NUL is
  // not white space to the scanner, so the three bytes form one field that fails as a number.
  const Case cases[] = {
      {"0.52 0.58 0.59 2/180 812\n", ""},
      {"0.52\t\t0.58   0.59", ""},
      {"0.52 0.58\n", "unexpected content in /proc/loadavg"},
      {"", "unexpected content in /proc/loadavg"},
      {"0.52 x 0.59 1/1 1\n", R"(could not parse load 'x': parsing "x": invalid syntax)"},
      {"1e999 0 0\n", R"(could not parse load '1e999': parsing "1e999": value out of range)"},
      {std::string("\0\0\0 1 2\n", 8), "could not parse load '" + std::string(3, '\0') +
                                           R"(': parsing "\x00\x00\x00": invalid syntax)"},
      {std::nullopt, "open <proc>/loadavg: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempTree tree;
    if (c.loadavg) tree.Write("proc/loadavg", *c.loadavg);
    LogCapture log;
    auto lines = CollectLines(*NewLoadAvgCollector(tree.roots()));
    if (c.error.empty()) {
      EXPECT_EQ(lines, good);
      EXPECT_TRUE(log.lines.empty());
      continue;
    }
    EXPECT_TRUE(lines.empty());
    std::string want = c.error;
    // The tree's path differs per run, so the 6 characters of "<proc>" are swapped for the real
    // root before comparing.
    if (auto p = want.find("<proc>"); p != std::string::npos) want.replace(p, 6, tree.roots().proc);
    EXPECT_EQ(log.lines, std::vector<std::string>{ErrorLine("Error getting load average", want)});
  }
}

}  // namespace
}  // namespace korvane::collectors
