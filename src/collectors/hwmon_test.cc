#include "collectors/hwmon.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "collectors/test_util.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

const std::string kFixture = std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-hwmon";

std::shared_ptr<const metrics::Metric> Hwmon(const std::string& sys) {
  auto c = NewHwmonCollector({"/proc", sys});
  EXPECT_TRUE(c) << c.error().message;
  if (!c) return nullptr;
  return std::shared_ptr<const metrics::Metric>(std::move(*c));
}

// A copy of the fixture tree to change; its links stay links.
class HwmonTree {
 public:
  HwmonTree() {
    fs::copy(kFixture, sys(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string sys() const { return tree_.roots().sys + "/hwmon"; }
  std::string Path(std::string_view rel) const { return sys() + "/" + std::string(rel); }

 private:
  TempTree tree_;
};

struct Scrape {
  std::vector<std::string> log;
  int failures = 0;
  std::string rendered;
};

// One scrape through the gatherer (its rendering) and one through a
// recording sink (its failures), with the log of both.
Scrape ScrapeOf(const std::string& sys) {
  Scrape out;
  LogCapture log;
  const auto c = Hwmon(sys);
  const auto g = GatherOne(c);
  EXPECT_FALSE(g.error) << g.error->message;
  out.rendered = Render(g);
  RecordingSink sink;
  c->Collect(sink);
  out.failures = sink.failures;
  out.log = log.lines;
  return out;
}

// Six chips: coretemp with labels and limits; two NVMe drives of the same
// name, told apart by their devices; an older driver whose attributes and
// name sit in its device's folder (fans, voltages, a label, a temperature
// below zero); a graphics card whose power comes from its input, or from its
// average where it has none; a virtual chip without a device, named hwmon5.
TEST(HwmonCollectorTest, FixtureMatchesGolden) {
  const Scrape s = ScrapeOf(kFixture);
  ExpectGolden(s.rendered, "golden-disknet/hwmon.txt");
  EXPECT_EQ(s.failures, 0);
  EXPECT_TRUE(s.log.empty());
}

// A probe that is absent reads as EIO: that sensor's value is left out
// without a word and is no failure. An attribute the kernel gives EIO for on
// every host stands in for it.
TEST(HwmonCollectorTest, SensorsThatCannotBeReadAreLeftOutQuietly) {
  const std::string live = "/sys/devices/system/cpu/power/autosuspend_delay_ms";
  int err_no = 0;
  if (procfs::ReadFile(live, 4096, &err_no) || err_no != EIO) {
    GTEST_SKIP() << live << " is not refused with EIO here";
  }
  HwmonTree t;
  fs::create_symlink(live, t.Path("devices/platform/it87.656/temp2_input"));
  fs::create_symlink(live, t.Path("devices/platform/it87.656/temp2_label"));
  const std::string coretemp = "devices/platform/coretemp.0/hwmon/hwmon0/";
  fs::remove(t.Path(coretemp + "temp2_max"));
  fs::create_symlink(live, t.Path(coretemp + "temp2_max"));
  const Scrape s = ScrapeOf(t.sys());
  EXPECT_EQ(s.failures, 0);
  EXPECT_TRUE(s.log.empty());
  const std::string golden =
      ReadText(std::string(KORVANE_SOURCE_DIR) + "/testdata/golden-disknet/hwmon.txt");
  const std::string gone =
      "node_hwmon_temp_max_celsius{chip=\"platform_coretemp_0\",sensor=\"temp2\"} 84\n";
  ASSERT_NE(golden.find(gone), std::string::npos);
  std::string want = golden;
  want.erase(want.find(gone), gone.size());
  EXPECT_EQ(s.rendered, want);
}

// Any other failure costs that one value, is logged and told to the sink.
TEST(HwmonCollectorTest, OtherFailuresAreLoggedAndCostOnlyTheirValue) {
  HwmonTree t;
  const std::string coretemp = "devices/platform/coretemp.0/hwmon/hwmon0/";
  std::ofstream(t.Path(coretemp + "temp1_input")) << "warm\n";
  fs::remove(t.Path(coretemp + "temp2_crit"));
  fs::create_directory(t.Path(coretemp + "temp2_crit"));
  LogCapture log;
  RecordingSink sink;
  Hwmon(t.sys())->Collect(sink);
  EXPECT_EQ(sink.failures, 2);
  const std::string dir = t.sys() + "/class/hwmon/hwmon0/";
  auto line = [](const std::string& error) {
    return fmt::format("ERROR Error reading hwmon chip chip=platform_coretemp_0 error={}",
                       Quote(error));
  };
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           line(dir + R"(temp1_input: parsing "warm": invalid syntax)"),
                           line("read " + dir + "temp2_crit: is a directory"),
                       }));
  std::set<std::string> coretemp_series;
  for (const auto& s : sink.samples) {
    if (Label(s, "chip") == "platform_coretemp_0") {
      coretemp_series.insert(s.name() + " " + Label(s, "sensor"));
    }
  }
  EXPECT_EQ(
      coretemp_series,
      (std::set<std::string>{"node_hwmon_chip_names ", "node_hwmon_sensor_label temp1",
                             "node_hwmon_sensor_label temp2", "node_hwmon_temp_max_celsius temp1",
                             "node_hwmon_temp_crit_celsius temp1", "node_hwmon_temp_celsius temp2",
                             "node_hwmon_temp_max_celsius temp2"}));
}

TEST(HwmonCollectorTest, QuietReadFailuresByErrorNumber) {
  for (int err_no : {EIO, ENODATA, EOPNOTSUPP, ENOENT, ENODEV}) {
    EXPECT_TRUE(SensorReadQuiet(err_no)) << err_no;
  }
  for (int err_no : {EACCES, EISDIR, EINVAL, EAGAIN})
    EXPECT_FALSE(SensorReadQuiet(err_no)) << err_no;
}

TEST(HwmonCollectorTest, ChipLabelsFromDevicePaths) {
  struct Case {
    std::string_view path, want;
  };
  for (const Case& c : {Case{"platform/coretemp.0", "platform_coretemp_0"},
                        Case{"pci0000:00/0000:00:18.3", "pci0000_00_0000_00_18_3"},
                        Case{"platform/nct6775.656-x", "platform_nct6775_656_x"},
                        Case{"virtual/Thermal_Zone0", "virtual_Thermal_Zone0"},
                        Case{"i2c-1/1-004c\xc3\xa9", "i2c_1_1_004c__"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ChipLabel(c.path), c.want);
  }
}

// A second chip of the same device must not send the same series as the
// first: it is told apart by its hwmonN.
TEST(HwmonCollectorTest, TwoChipsOfOneDeviceKeepApart) {
  HwmonTree t;
  const std::string second = "devices/platform/coretemp.0/hwmon/hwmon10";
  fs::create_directories(t.Path(second));
  fs::create_symlink("../../../coretemp.0", t.Path(second + "/device"));
  std::ofstream(t.Path(second + "/name")) << "coretemp\n";
  std::ofstream(t.Path(second + "/temp1_input")) << "51000\n";
  fs::create_symlink("../../" + second, t.Path("class/hwmon/hwmon10"));
  LogCapture log;
  const auto g = GatherOne(Hwmon(t.sys()));
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());
  const auto chips = LabelValues(g, "chip", "node_hwmon_chip_names");
  EXPECT_TRUE(chips.count("platform_coretemp_0"));
  EXPECT_TRUE(chips.count("platform_coretemp_0_hwmon10"));
}

// Chips are listed at each scrape: one that goes and one whose hwmonN now
// names another device are seen at the next scrape of the same collector.
TEST(HwmonCollectorTest, ChipsFollowHotplugBetweenScrapes) {
  HwmonTree t;
  const auto c = Hwmon(t.sys());
  auto chips = [&] { return LabelValues(GatherOne(c), "chip", "node_hwmon_chip_names"); };
  const std::set<std::string> before = chips();
  EXPECT_TRUE(before.count("platform_coretemp_0"));
  fs::remove(t.Path("class/hwmon/hwmon0"));
  fs::remove(t.Path("class/hwmon/hwmon3"));
  fs::create_symlink("../../devices/platform/it87.656/hwmon/hwmon3", t.Path("class/hwmon/hwmon0"));
  std::set<std::string> want = before;
  want.erase("platform_coretemp_0");
  EXPECT_EQ(chips(), want);
}

// A host without sensors has no class folder: nothing, and no failure; a
// folder that cannot be listed for another reason is a failure.
TEST(HwmonCollectorTest, MissingOrBrokenClassFolder) {
  TempTree t;
  {
    LogCapture log;
    RecordingSink sink;
    Hwmon(t.roots().sys)->Collect(sink);
    EXPECT_TRUE(sink.samples.empty());
    EXPECT_EQ(sink.failures, 0);
    EXPECT_TRUE(log.lines.empty());
  }
  t.Write("sys/class/hwmon", "not a folder\n");
  LogCapture log;
  RecordingSink sink;
  Hwmon(t.roots().sys)->Collect(sink);
  EXPECT_TRUE(sink.samples.empty());
  EXPECT_EQ(sink.failures, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           ErrorLine("Error listing /sys/class/hwmon",
                                     "open " + t.roots().sys + "/class/hwmon: not a directory")}));

  // A root that is not there is not a host without sensors.
  EXPECT_FALSE(NewHwmonCollector({"/proc", "/nonexistent/sys"}));
}

}  // namespace
}  // namespace korvane::collectors
