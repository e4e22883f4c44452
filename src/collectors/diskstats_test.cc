/*
 * Scrapes the disk collector and checks the result as golden text, as a set of device names or as
 * single sample lines. Diskstats builds the collector from the two device options, and GatherOne
 * runs the scrape. Bad lines do not show in the gathered error, so those tests also compare the
 * log, captured from before the scrape.
 */
#include "collectors/diskstats.h"

#include <gtest/gtest.h>

#include <set>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// With both options empty the default exclusion applies, as it does for a collector without
// options.
std::shared_ptr<const metrics::Metric> Diskstats(const procfs::Roots& roots,
                                                 std::string_view include = "",
                                                 std::string_view exclude = "") {
  return WithDeviceOptions(NewDiskstatsCollector, roots, include, exclude,
                           kDiskstatsDefaultExclude);
}

// The devices of a scrape.
std::set<std::string> Devices(const metrics::Gathered& g) {
  // The info family suits this because each kept device sends exactly one sample of it, however
  // short its line is.
  return LabelValues(g, "device", "node_disk_info");
}

// The fixture holds lines of 14, 18 and 20 fields, partitions and pseudo
// devices, and a name with a slash. Bytes are sectors times 512 and seconds
// milliseconds over 1000; discard and flush families only for devices whose
// kernel line has them.
TEST(DiskstatsCollectorTest, FixtureMatchesGolden) {
  LogCapture log;
  const auto g = GatherOne(Diskstats(DiskNetRoots()));
  ASSERT_FALSE(g.error) << g.error->message;
  ExpectGolden(Render(g), "golden-disknet/diskstats.txt");
  EXPECT_TRUE(log.lines.empty());
}

TEST(DiskstatsCollectorTest, DeviceOptionsChooseTheDevices) {
  struct Case {
    std::string_view include, exclude;
    std::set<std::string> want;
  };
  // In the second case the exclusion replaces the default, so loop0, sda1 and zram0 return while
  // sda and sr0 go. In the third, sda must match whole, which keeps sda1 out.
  const Case cases[] = {
      {"", "", {"cciss/c0d0", "dm-0", "nvme0n1", "sda", "sr0"}},
      {"",
       "sd[a-z]|sr\\d+",
       {"cciss/c0d0", "dm-0", "loop0", "nvme0n1", "nvme0n1p1", "sda1", "zram0"}},
      {"nvme.*|sda", "", {"nvme0n1", "nvme0n1p1", "sda"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.include) + " | " + std::string(c.exclude));
    EXPECT_EQ(Devices(GatherOne(Diskstats(DiskNetRoots(), c.include, c.exclude))), c.want);
  }
}

// A bad line costs only itself; a device named twice keeps its first line.
TEST(DiskstatsCollectorTest, BadLinesCostOnlyThemselves) {
  TempTree t;
  t.Write("proc/diskstats",
          "   8 0 sda 1 2 3 4 5 6 7 8 9 10 11\n"
          "\n"
          "   8 16 sdb 1 2 3\n"
          "   8 32 sdc 1 2 3 4 5 6 7 8 x 10 11\n"
          "   8 48 sda 9 9 9 9 9 9 9 9 9 9 9\n"
          " 253 0 dm-0 1 0 8 0 0 0 0 0 0 0 0\n");
  LogCapture log;
  const auto g = GatherOne(Diskstats(t.roots()));
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_EQ(Devices(g), (std::set<std::string>{"dm-0", "sda"}));
  const auto* reads = Family(g, "node_disk_reads_completed_total");
  ASSERT_NE(reads, nullptr);
  ASSERT_EQ(reads->samples.size(), 2u);
  // dm-0 sorts before sda, so sda is at index 1. The value 1 comes from its first line; the
  // dropped one would give 9.
  EXPECT_EQ(SampleLine(reads->samples[1]), R"(node_disk_reads_completed_total{device="sda"} 1)");
  // Parse errors come first, in file order, since duplicates are found only after the whole file
  // is read. Field 9 counts from the first statistic, not from the major number.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                ErrorLine("Error parsing /proc/diskstats",
                          R"(diskstats line "   8 16 sdb 1 2 3": 6 fields, want at least 14)"),
                ErrorLine("Error parsing /proc/diskstats",
                          R"(diskstats line "   8 32 sdc 1 2 3 4 5 6 7 8 x 10 11": field 9: )"
                          R"(parsing "x": invalid syntax)"),
                R"(ERROR Duplicate device in /proc/diskstats device=sda)",
            }));
}

TEST(DiskstatsCollectorTest, MissingFileOrRoot) {
  TempTree t;
  LogCapture log;
  // The root can be opened but holds no diskstats, so the collector is built and the failure
  // appears only in the scrape.
  const auto g = GatherOne(Diskstats(t.roots()));
  EXPECT_TRUE(g.families.empty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{ErrorLine(
                           "Error opening /proc/diskstats",
                           "open " + t.roots().proc + "/diskstats: no such file or directory")}));

  // A missing root, by contrast, already fails the construction.
  auto none = NewDiskstatsCollector({"/nonexistent/proc", "/sys"}, DeviceFilter());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            R"(could not read "/nonexistent/proc": stat /nonexistent/proc: no such file or )"
            R"(directory)");
}

}  // namespace
}  // namespace korvane::collectors
