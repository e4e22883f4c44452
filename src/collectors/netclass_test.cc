/*
 * Runs the collector over a fixture tree, or over a temporary copy with single attributes broken,
 * and compares the gathered families and the log lines. The untouched fixture has a golden file,
 * which also serves the test that links in attributes the kernel refuses, since those must change
 * nothing. The remaining tests cover the sorting of error numbers, the cost of a failure, the
 * device options, and a missing folder as against a missing root.
 */
#include "collectors/netclass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "collectors/test_util.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

// Lies in the source tree, so tests that change attributes work on a NetClassTree instead.
const std::string kFixture = std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-net";

// Takes the directory that holds class/net. The /proc entry only fills the first root;
// NewNetClassCollector uses just the second.
std::shared_ptr<const metrics::Metric> NetClass(const std::string& sys,
                                                std::string_view include = "",
                                                std::string_view exclude = "") {
  return WithDeviceOptions(NewNetClassCollector, {"/proc", sys}, include, exclude);
}

// A copy of the fixture tree to break; its links stay links.
class NetClassTree {
 public:
  // tree_ is already constructed when this body runs, so sys() has its root. Without copy_symlinks
  // the links would be followed, and the dangling gone0 could not be copied as it is.
  NetClassTree() {
    fs::copy(kFixture, sys(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string sys() const { return tree_.roots().sys + "/net"; }
  std::string Attr(std::string_view device, std::string_view attr) const {
    return sys() + "/class/net/" + std::string(device) + "/" + std::string(attr);
  }

 private:
  TempTree tree_;
};

// eth0 is up at 1 Gb/s; eth1 is down, without the attributes a down link
// refuses; veth0 is virtual, speed -1. The file bonding_masters and the link
// gone0, whose interface has gone, give nothing and log nothing.
TEST(NetClassCollectorTest, FixtureMatchesGolden) {
  LogCapture log;
  const auto g = GatherOne(NetClass(kFixture));
  ASSERT_FALSE(g.error) << g.error->message;
  ExpectGolden(Render(g), "golden-disknet/netclass.txt");
  EXPECT_TRUE(log.lines.empty());
}

TEST(NetClassCollectorTest, ReadFailuresByErrorNumber) {
  struct Case {
    int err_no;
    AttrFailure want;
  };
  // The last four fall to the default branch. EOPNOTSUPP is among them: here it is a failure to
  // log, although the pressure collector takes it for absence.
  for (const Case& c : {Case{EINVAL, AttrFailure::Refused}, Case{ENOENT, AttrFailure::Gone},
                        Case{ENODEV, AttrFailure::Gone}, Case{ENOTDIR, AttrFailure::Gone},
                        Case{EISDIR, AttrFailure::Failed}, Case{EACCES, AttrFailure::Failed},
                        Case{EIO, AttrFailure::Failed}, Case{EOPNOTSUPP, AttrFailure::Failed}}) {
    SCOPED_TRACE(c.err_no);
    EXPECT_EQ(ClassifyAttrFailure(c.err_no), c.want);
  }
}

// The loopback interface's speed and duplex are attributes every kernel
// refuses with EINVAL: put in place of eth1's, they must leave out eth1's
// speed and duplex without a word, and change nothing else.
TEST(NetClassCollectorTest, AttributesTheKernelRefusesAreLeftOutQuietly) {
  const std::string live = "/sys/class/net/lo/";
  int err_no = 0;
  // Asks the running kernel first. If the speed can be read, or fails with another error, the
  // premise of the test does not hold and it is skipped.
  if (procfs::ReadFile(live + "speed", 4096, &err_no) || err_no != EINVAL) {
    GTEST_SKIP() << live << "speed is not refused with EINVAL here";
  }
  NetClassTree t;
  // create_symlink throws if the name is taken, so this relies on the fixture's eth1 having
  // neither speed nor duplex.
  fs::create_symlink(live + "speed", t.Attr("eth1", "speed"));
  fs::create_symlink(live + "duplex", t.Attr("eth1", "duplex"));
  LogCapture log;
  const auto g = GatherOne(NetClass(t.sys()));
  ASSERT_FALSE(g.error) << g.error->message;
  // The same golden file as for the untouched fixture: a refused attribute and an absent one must
  // give identical output.
  ExpectGolden(Render(g), "golden-disknet/netclass.txt");
  EXPECT_TRUE(log.lines.empty());
}

// Any other failure costs that one value of that one interface and is
// logged; a label that cannot be read is empty, bytes that are not UTF-8
// become U+FFFD.
TEST(NetClassCollectorTest, OtherFailuresAreLoggedAndCostOnlyTheirValue) {
  NetClassTree t;
  fs::remove(t.Attr("eth0", "mtu"));
  // A directory in place of the file makes the read fail with EISDIR, which is classed as Failed.
  // Unlike a file without read permission, this also works when the tests run as root.
  fs::create_directory(t.Attr("eth0", "mtu"));
  fs::remove(t.Attr("eth0", "address"));
  fs::create_directory(t.Attr("eth0", "address"));
  // This file can be read but not parsed, so it exercises the other way into the log, through the
  // number parser.
  std::ofstream(t.Attr("eth0", "carrier_changes")) << "many\n";
  std::ofstream(t.Attr("veth0", "speed")) << "fast\n";
  // Neither \xe9 before a space nor \xff is valid UTF-8, so each becomes one U+FFFD. The
  // replacement is silent: no line for eth1 is expected in the log below.
  std::ofstream(t.Attr("eth1", "ifalias")) << "caf\xe9 \xff\n";
  LogCapture log;
  const auto g = GatherOne(NetClass(t.sys()));
  ASSERT_FALSE(g.error) << g.error->message;
  auto devices = [&](std::string_view family) { return LabelValues(g, "device", family); };
  EXPECT_EQ(devices("node_network_mtu_bytes"), (std::set<std::string>{"eth1", "veth0"}));
  EXPECT_EQ(devices("node_network_carrier_changes_total"),
            (std::set<std::string>{"eth1", "veth0"}));
  // eth1 has no speed file and veth0's no longer parses, which leaves eth0.
  EXPECT_EQ(devices("node_network_speed_bytes"), (std::set<std::string>{"eth0"}));
  EXPECT_EQ(devices("node_network_up"), (std::set<std::string>{"eth0", "eth1", "veth0"}));
  const auto* info = Family(g, "node_network_info");
  ASSERT_NE(info, nullptr);
  // All three interfaces keep their info sample, eth0 with an empty address. The indexes below
  // rely on the order by device name.
  ASSERT_EQ(info->samples.size(), 3u);
  EXPECT_EQ(Label(info->samples[0], "device"), "eth0");
  EXPECT_EQ(Label(info->samples[0], "address"), "");
  EXPECT_EQ(Label(info->samples[0], "operstate"), "up");
  EXPECT_EQ(Label(info->samples[1], "ifalias"), "caf\uFFFD \uFFFD");
  const std::string eth0 = t.sys() + "/class/net/eth0/";
  const std::string veth0 = t.sys() + "/class/net/veth0/";
  auto line = [](std::string_view device, std::string_view error) {
    return fmt::format("ERROR Error reading network interface attribute device={} error={}", device,
                       Quote(error));
  };
  // The order is that of Collect's reads: address, mtu, then carrier_changes for eth0, and veth0
  // after it. A failed read starts with "read" and the path, a failed parse with the path alone.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                line("eth0", "read " + eth0 + "address: is a directory"),
                line("eth0", "read " + eth0 + "mtu: is a directory"),
                line("eth0", eth0 + R"(carrier_changes: parsing "many": invalid syntax)"),
                line("veth0", veth0 + R"(speed: parsing "fast": invalid syntax)"),
            }));
}

TEST(NetClassCollectorTest, DeviceOptionsChooseTheDevices) {
  struct Case {
    std::string_view include, exclude;
    std::set<std::string> want;
  };
  // A pattern has to match the whole name: excluding "eth" removes nothing, while "veth.*" removes
  // veth0.
  const Case cases[] = {
      {"", "", {"eth0", "eth1", "veth0"}},
      {"", "veth.*", {"eth0", "eth1"}},
      {"", "eth", {"eth0", "eth1", "veth0"}},
      {"eth1|veth0", "", {"eth1", "veth0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.include) + " | " + std::string(c.exclude));
    EXPECT_EQ(LabelValues(GatherOne(NetClass(kFixture, c.include, c.exclude)), "device"), c.want);
  }
}

TEST(NetClassCollectorTest, MissingFolderOrRoot) {
  TempTree t;
  LogCapture log;
  // The root exists but holds no class/net, so the collector is built and the failure shows only
  // when it collects.
  EXPECT_TRUE(GatherOne(NetClass(t.roots().sys)).families.empty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{ErrorLine(
                           "Error listing /sys/class/net",
                           "open " + t.roots().sys + "/class/net: no such file or directory")}));

  // Without the root itself the factory fails, and there is no collector to gather from.
  auto none = NewNetClassCollector({"/proc", "/nonexistent/sys"}, DeviceFilter());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            R"(could not read "/nonexistent/sys": stat /nonexistent/sys: no such file or )"
            R"(directory)");
}

}  // namespace
}  // namespace korvane::collectors
