// build/korvane reading its kernel files from fixture trees named by
// --path.procfs / --path.sysfs and by the procfsPath / sysfsPath keys, as it
// does in a container with the host's trees mounted elsewhere. No root, no
// mount namespace: the fixtures are plain folders of the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

using http::testing::Fetch;
using testing::MakeTempDir;
using testing::ReadFile;
using testing::Service;

const std::string kTestdata = std::string(KORVANE_SOURCE_DIR) + "/testdata";

// One scrape in the text format, as series (name and labels) to value, and
// the family names from its TYPE lines. Values are compared as numbers, so
// 1797332964 and 1.797332964e+09 agree.
struct Exposition {
  std::map<std::string, double> series;
  std::vector<std::string> families;
};

Exposition Parse(const std::string& text, const std::vector<std::string>& skip_families = {}) {
  Exposition e;
  std::istringstream in(text);
  std::string skipping;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# TYPE ")) {
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      skipping.clear();
      for (const std::string& s : skip_families) {
        if (name == s) skipping = s;
      }
      if (skipping.empty()) e.families.push_back(name);
      continue;
    }
    if (line.empty() || line[0] == '#' || !skipping.empty()) continue;
    const size_t space = line.rfind(' ');
    e.series[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return e;
}

// Only the families whose names satisfy keep.
template <typename Keep>
Exposition Only(const Exposition& e, Keep keep) {
  Exposition out;
  for (const std::string& f : e.families) {
    if (keep(f)) out.families.push_back(f);
  }
  for (const auto& [series, value] : e.series) {
    if (keep(series.substr(0, series.find('{')))) out.series[series] = value;
  }
  return out;
}

void ExpectSame(const Exposition& got, const Exposition& want) {
  EXPECT_EQ(got.families, want.families);
  EXPECT_EQ(got.series, want.series);
  ASSERT_FALSE(want.series.empty());
}

std::string Scrape(uint16_t port) {
  const auto reply = Fetch(port, "GET", "/metrics");
  EXPECT_EQ(reply.status, 200);
  return reply.body;
}

// The /proc fixture with the plain /sys fixture beside it: every family and
// value of the golden whole-registry scrape, nothing of this host's but the
// uname system call.
TEST(RootsBinaryTest, FlagsPointEveryCollectorAtTheFixtureTrees) {
  Service s("", {"--path.procfs=" + kTestdata + "/proc", "--path.sysfs", kTestdata + "/sys"});
  START_SERVING(s, port);
  const Exposition got = Parse(Scrape(port), {"node_uname_info"});
  const Exposition want = Parse(ReadFile(kTestdata + "/golden/proc_collectors.txt"));
  ExpectSame(got, want);
  EXPECT_EQ(s.Log().find("level=error"), std::string::npos) << s.Log();
}

// The /sys families (CPU directories, frequency, throttling, vulnerabilities,
// NUMA, KSM) come from the richer host-like /sys fixture: the file names
// both roots, and the flag given on the command line wins over the file's
// sysfsPath. The /proc value shows the file's procfsPath was taken.
TEST(RootsBinaryTest, FileKeysNameTheRootsAndAGivenFlagWins) {
  Service s("procfsPath: " + kTestdata + "/proc\nsysfsPath: " + kTestdata + "/sys\n",
            {"--path.sysfs=" + kTestdata + "/sys-host"});
  START_SERVING(s, port);
  const Exposition got = Parse(Scrape(port));
  auto from_sys = [](const std::string& name) {
    return (name.starts_with("node_cpu_") && name != "node_cpu_seconds_total" &&
            name != "node_cpu_guest_seconds_total") ||
           name.starts_with("node_ksmd_") || name.starts_with("node_memory_numa_");
  };
  ExpectSame(Only(got, from_sys), Parse(ReadFile(kTestdata + "/golden/sys_collectors.txt")));
  EXPECT_EQ(got.series.at("node_boot_time_seconds"), 1797332964);
}

// A /proc holding the disk, network and pressure files too: without a
// choice the scrape is the golden one still; --collector.diskstats and
// --collector.pressure add the disk and pressure families and the file's
// collectors section the network ones, nothing else.
TEST(RootsBinaryTest, CollectorsSwitchedOnAddTheirFamiliesOnly) {
  const std::string proc = MakeTempDir() + "/proc";
  std::filesystem::copy(kTestdata + "/proc", proc, std::filesystem::copy_options::recursive);
  std::filesystem::copy(kTestdata + "/proc-disknet", proc,
                        std::filesystem::copy_options::recursive);
  const std::string golden = ReadFile(kTestdata + "/golden/proc_collectors.txt");
  const std::vector<std::string> roots = {"--path.procfs=" + proc,
                                          "--path.sysfs=" + kTestdata + "/sys"};
  {
    Service s("", roots);
    START_SERVING(s, port);
    ExpectSame(Parse(Scrape(port), {"node_uname_info"}), Parse(golden));
  }
  std::vector<std::string> args = roots;
  args.push_back("--collector.diskstats");
  args.push_back("--collector.pressure");
  Service s("collectors:\n  netdev: {device-exclude: lo}\n", args);
  START_SERVING(s, port);
  Exposition got = Parse(Scrape(port), {"node_uname_info"});
  Exposition want = Parse(golden + ReadFile(kTestdata + "/golden-disknet/diskstats.txt") +
                          ReadFile(kTestdata + "/golden-disknet/netdev.txt") +
                          ReadFile(kTestdata + "/golden-disknet/pressure.txt"));
  std::erase_if(want.series,
                [](const auto& series) { return series.first.ends_with("{device=\"lo\"}"); });
  std::sort(want.families.begin(), want.families.end());
  ExpectSame(got, want);
  EXPECT_TRUE(std::any_of(got.families.begin(), got.families.end(),
                          [](const std::string& f) { return f.starts_with("node_disk_"); }));
  EXPECT_NE(s.Log().find("Collectors enabled: buddyinfo, cpu, cpu_vulnerabilities, cpufreq, ksmd, "
                         "loadavg, meminfo_numa, meminfo, stat, uname, vmstat, diskstats, netdev, "
                         "pressure\n"),
            std::string::npos)
      << s.Log();
  std::filesystem::remove_all(std::filesystem::path(proc).parent_path());
}

// The host's root, from --path.rootfs or rootfsPath, is where the file
// systems of the host's mount table are asked: its /korvane-rootfs-test is a
// folder below the given root, and nowhere on this machine.
TEST(RootsBinaryTest, FileSystemStatisticsAreAskedBelowTheHostsRoot) {
  const std::string dir = MakeTempDir();
  std::filesystem::copy(kTestdata + "/proc", dir + "/proc",
                        std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(dir + "/proc/1");
  std::ofstream(dir + "/proc/1/mountinfo")
      << "25 1 0:21 / /korvane-rootfs-test rw,relatime shared:1 - tmpfs scratch rw,size=1024k\n";
  std::filesystem::create_directories(dir + "/host/korvane-rootfs-test");
  const std::string series =
      "{device=\"scratch\",fstype=\"tmpfs\",mountpoint=\"/korvane-rootfs-test\"}";
  struct Case {
    std::string yaml;
    std::vector<std::string> args;
    double device_error;
  };
  const std::string procfs = "--path.procfs=" + dir + "/proc";
  const Case cases[] = {
      {"", {procfs, "--path.rootfs=" + dir + "/host"}, 0},
      {"rootfsPath: " + dir + "/host\n", {procfs}, 0},
      {"rootfsPath: " + dir + "\n", {procfs, "--path.rootfs", dir + "/host"}, 0},
      {"", {procfs}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml + ::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--collector.filesystem");
    Service s(c.yaml, args);
    START_SERVING(s, port);
    const Exposition got = Parse(Scrape(port));
    ASSERT_TRUE(got.series.count("node_filesystem_device_error" + series)) << s.Log();
    EXPECT_EQ(got.series.at("node_filesystem_device_error" + series), c.device_error);
    EXPECT_EQ(got.series.count("node_filesystem_size_bytes" + series),
              c.device_error == 0 ? 1u : 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST(RootsBinaryTest, ARootThatIsNoDirectoryEndsTheStartWithStatusOne) {
  struct Case {
    std::string yaml;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string missing = kTestdata + "/no-such-tree";
  const Case cases[] = {
      {"",
       {"--path.procfs=" + missing},
       "invalid procfs path \"" + missing + "\": stat " + missing + ": no such file or directory"},
      {"sysfsPath: " + kTestdata + "/proc/stat\n",
       {},
       "invalid sysfs path \"" + kTestdata + "/proc/stat\": not a directory"},
      {"procfsPath:\n", {}, "invalid procfs path \"\": it must name a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Service s(c.yaml, c.args);
    const auto status = s.child().Wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(s.child().Stderr().ends_with("\n" + c.error + "\n")) << s.child().Stderr();
    EXPECT_EQ(s.child().Stdout(), "");  // it never got as far as listening
  }
}

}  // namespace
}  // namespace korvane
