#include "collectors/netdev.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

std::shared_ptr<const metrics::Metric> NetDev(const procfs::Roots& roots,
                                              std::string_view include = "",
                                              std::string_view exclude = "") {
  return WithDeviceOptions(NewNetDevCollector, roots, include, exclude);
}

std::set<std::string> Devices(const metrics::Gathered& g) { return LabelValues(g, "device"); }

// The value of a family's sample for a device; NaN when there is none.
double Value(const metrics::Gathered& g, std::string_view family, std::string_view device) {
  if (const auto* f = Family(g, family)) {
    for (const auto& s : f->samples) {
      if (Label(s, "device") == device) return s.value();
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Sixteen counters per interface, a 15-character name glued to its first
// value, values above 2^53.
TEST(NetDevCollectorTest, FixtureMatchesGolden) {
  LogCapture log;
  const auto g = GatherOne(NetDev(DiskNetRoots()));
  ASSERT_FALSE(g.error) << g.error->message;
  ExpectGolden(Render(g), "golden-disknet/netdev.txt");
  EXPECT_TRUE(log.lines.empty());
}

// Each counter is exact until its one conversion to the sample's double,
// which rounds to the nearest (ties to even); the text format then writes
// 2^64 - 1 as 2^64, 1.8446744073709552e+19.
TEST(NetDevCollectorTest, LargeCountersRoundOnceToTheNearestDouble) {
  const auto g = GatherOne(NetDev(DiskNetRoots()));
  const std::string dev = "verylongifname0";
  // 2^64 - 1: the nearest double is 2^64.
  EXPECT_EQ(Value(g, "node_network_receive_bytes_total", dev), 0x1p64);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: ties to even, 2^53.
  EXPECT_EQ(Value(g, "node_network_receive_packets_total", dev), 0x1p53);
  // 2^64 - 1025 is 1023 above 2^64 - 2048 and 1025 below 2^64.
  EXPECT_EQ(Value(g, "node_network_transmit_bytes_total", dev), 0x1p64 - 2048);
  // 12345678901234567891 is 723 above 12345678901234567168 and 1325 below
  // the next double.
  EXPECT_EQ(Value(g, "node_network_transmit_packets_total", dev), 12345678901234567168.0);
  const std::string text = Render(g);
  for (const char* line : {
           R"(node_network_receive_bytes_total{device="verylongifname0"} 1.8446744073709552e+19)",
           R"(node_network_transmit_bytes_total{device="verylongifname0"} 1.844674407370955e+19)",
       }) {
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST(NetDevCollectorTest, DeviceOptionsChooseTheDevices) {
  struct Case {
    std::string_view include, exclude;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"", "", {"eth0", "lo", "verylongifname0", "wlp2s0"}},
      {"", "lo", {"eth0", "verylongifname0", "wlp2s0"}},
      {"", "eth", {"eth0", "lo", "verylongifname0", "wlp2s0"}},
      {"eth\\d+|wl.*", "", {"eth0", "wlp2s0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.include) + " | " + std::string(c.exclude));
    EXPECT_EQ(Devices(GatherOne(NetDev(DiskNetRoots(), c.include, c.exclude))), c.want);
  }
}

// The two header lines are skipped whatever they hold; after them a bad
// line costs only itself and a name met twice keeps its first line.
TEST(NetDevCollectorTest, BadLinesCostOnlyThemselves) {
  TempTree t;
  t.Write("proc/net/dev",
          "eth9: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
          "header\n"
          "eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
          "\n"
          "eth1 1 2 3\n"
          "eth2: 1 2\n"
          "eth0: 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\n"
          "eth3: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  LogCapture log;
  const auto g = GatherOne(NetDev(t.roots()));
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_EQ(Devices(g), (std::set<std::string>{"eth0", "eth3"}));
  EXPECT_EQ(Value(g, "node_network_receive_bytes_total", "eth0"), 1);
  EXPECT_EQ(Value(g, "node_network_transmit_compressed_total", "eth0"), 16);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                ErrorLine("Error parsing /proc/net/dev",
                          R"(net/dev line "eth1 1 2 3": no ':' after the interface name)"),
                ErrorLine("Error parsing /proc/net/dev",
                          R"(net/dev line "eth2: 1 2": 2 values, want 16)"),
                R"(ERROR Duplicate device in /proc/net/dev device=eth0)",
            }));
}

TEST(NetDevCollectorTest, MissingFile) {
  TempTree t;
  LogCapture log;
  EXPECT_TRUE(GatherOne(NetDev(t.roots())).families.empty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{ErrorLine(
                           "Error opening /proc/net/dev",
                           "open " + t.roots().proc + "/net/dev: no such file or directory")}));
}

}  // namespace
}  // namespace korvane::collectors
