/*
 * Writes a small meminfo file into a temporary tree, builds a collector on that tree and compares
 * its rendered sample lines and the captured log lines with the expected ones. The first test
 * starts its log capture before the collector is built, so a message from construction would fail
 * it too; the others capture only what Collect logs. Between them the tests pin down unit scaling
 * and output order, the all-or-nothing treatment of malformed lines, and the quiet stop at an
 * overlong line.
 */
#include "collectors/memory.h"

#include <gtest/gtest.h>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// The field goes into both the metric name and the help text, so a caller passes it with its
// suffix: Cached_bytes gives node_memory_Cached_bytes.
std::string Gauge(std::string_view field, std::string_view value) {
  return fmt::format("node_memory_{} {} gauge \"Memory information field {}.\"", field, value,
                     field);
}

TEST(MemoryCollectorTest, SamplesOfPresentFields) {
  struct Case {
    std::string name;
    std::string meminfo;
    std::vector<std::string> want;  // in table order
  };
  // A kB value is multiplied by 1024: 2048 kB gives 2097152, while MemTotal without a unit stays
  // 1000. Hugepagesize is expected ahead of MemTotal although the file has them the other way
  // round.
  const std::vector<Case> cases = {
      {"units and counts",
       "MemTotal:        1000\n"
       "Hugepagesize:       2048 kB\n"
       "HugePages_Total:       0\n"
       "HugePages_Free:       3 kB\n",  // a count never gets multiplied
       {Gauge("Hugepagesize_bytes", "2097152"), Gauge("MemTotal_bytes", "1000"),
        Gauge("HugePages_Free", "3"), Gauge("HugePages_Total", "0")}},
      {"later line wins, unknown keys ignored, no zero for absent keys",
       "Cached: 1 kB\nZswap: 7 kB\nCached: 2 kB\n",
       {Gauge("Cached_bytes", "2048")}},
      {"empty file", "", {}},
      {"huge value stays exact up to float rounding",
       "VmallocTotal:   34359738367 kB\n",
       {Gauge("VmallocTotal_bytes", "35184372087808")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("proc/meminfo", c.meminfo);
    LogCapture log;
    auto mem = NewMemoryCollector(tree.roots());
    ASSERT_TRUE(mem);
    EXPECT_EQ(CollectLines(*mem), c.want);
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(MemoryCollectorTest, MalformedFilesSendNothingAndLog) {
  struct Case {
    std::optional<std::string> meminfo;
    std::string error;
  };
  // Four cases put a valid MemTotal line before the bad one and still expect no sample at all. A
  // key the table does not know must still have a numeric value.
  const Case cases[] = {
      {std::nullopt, "failed to get memory info: open <proc>/meminfo: no such file or directory"},
      {"MemTotal: 1 kB\nMemFree: 1 MB\n",
       R"(failed to get memory info: Error Parsing File: Error Parsing File: Unsupported unit in optional 3rd field "MB")"},
      {"MemTotal: 1 kB\nMemFree: 1 kB extra\n",
       R"(failed to get memory info: Error Parsing File: Error Parsing File: Malformed line "MemFree: 1 kB extra")"},
      {"MemTotal: 1 kB\n\n",
       R"(failed to get memory info: Error Parsing File: Error Parsing File: Malformed line "")"},
      {"MemTotal: 1 kB\nNewKernelKey: lots kB\n",
       R"(failed to get memory info: Error Parsing File: parsing "lots": invalid syntax)"},
      {std::string("MemTotal: \x01\xfe kB\n"),
       R"(failed to get memory info: Error Parsing File: parsing "\x01\xfe": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempTree tree;
    if (c.meminfo) tree.Write("proc/meminfo", *c.meminfo);
    auto mem = NewMemoryCollector(tree.roots());
    ASSERT_TRUE(mem);
    LogCapture log;
    EXPECT_TRUE(CollectLines(*mem).empty());
    std::string want = c.error;
    // The temporary root is known only at run time, so the six characters of the placeholder are
    // replaced here.
    if (auto p = want.find("<proc>"); p != std::string::npos) want.replace(p, 6, tree.roots().proc);
    EXPECT_EQ(log.lines, std::vector<std::string>{ErrorLine("Error getting memory info", want)});
  }
}

TEST(MemoryCollectorTest, OverlongLineKeepsFieldsBeforeIt) {
  TempTree tree;
  // The 70000-byte line ends the reading without an error: MemTotal before it is sent as 1024,
  // MemFree after it is not.
  tree.Write("proc/meminfo", "MemTotal: 1 kB\n" + std::string(70000, 'x') + "\nMemFree: 1 kB\n");
  auto mem = NewMemoryCollector(tree.roots());
  ASSERT_TRUE(mem);
  LogCapture log;
  EXPECT_EQ(CollectLines(*mem), std::vector<std::string>{Gauge("MemTotal_bytes", "1024")});
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace korvane::collectors
