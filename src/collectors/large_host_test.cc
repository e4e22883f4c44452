// A host with 512 CPUs: per-CPU series dominate the body, /proc/stat grows to
// tens of KiB and the cpufreq reads fan out over the worker pool. Small fixed
// read buffers or a per-CPU limit would show here as missing or cut samples.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "collectors/cpu.h"
#include "collectors/cpufreq.h"
#include "collectors/stat.h"
#include "collectors/test_util.h"
#include "metrics/gather.h"

namespace korvane::collectors {
namespace {

constexpr int kCPUs = 512;

void WriteLargeHost(const TempTree& tree) {
  std::string stat = "cpu  1 2 3 4 5 6 7 8 9 10\n";
  for (int c = 0; c < kCPUs; ++c) {
    // Distinct values per CPU so that a sample landing on the wrong CPU shows.
    stat += fmt::format("cpu{} {} 0 {} {} 0 0 0 0 0 0\n", c, 100 * c + 1, c, 1000 + c);
    const std::string dir = fmt::format("sys/devices/system/cpu/cpu{}", c);
    tree.Write(dir + "/cpufreq/scaling_cur_freq", fmt::format("{}\n", 1000000 + c));
    for (const char* f : {"scaling_available_governors", "scaling_driver", "scaling_governor",
                          "related_cpus", "scaling_setspeed"}) {
      tree.Write(dir + "/cpufreq/" + f, "performance\n");
    }
  }
  std::string intr = "intr 123456";
  for (int i = 0; i < 4096; ++i) intr += " 0";  // the long interrupt line of big hosts
  stat += intr + "\nctxt 1\nbtime 2\nprocesses 3\nprocs_running 4\nprocs_blocked 5\n";
  stat += "softirq 10 1 2 3 4 5 6 7 8 9 10\n";
  ASSERT_GT(stat.size(), 16u * 1024);
  tree.Write("proc/stat", stat);
  tree.Write("sys/devices/system/cpu/offline", "\n");
}

TEST(LargeHostTest, EveryCPUIsReportedOnceWithItsOwnValues) {
  TempTree tree;
  WriteLargeHost(tree);
  LogCapture log;
  metrics::ExpositionRegistry reg;
  reg.Register(std::shared_ptr<const metrics::Metric>(NewCPUCollector(tree.roots())));
  reg.Register(std::shared_ptr<const metrics::Metric>(NewCPUFreqCollector(tree.roots())));
  reg.Register(std::shared_ptr<const metrics::Metric>(NewStatCollector(tree.roots())));
  metrics::Gathered g = reg.Gather();
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  std::map<std::string, const metrics::MetricFamily*> by_name;
  for (const auto& f : g.families) by_name[f.name()] = &f;
  ASSERT_TRUE(by_name.count("node_cpu_seconds_total"));
  ASSERT_TRUE(by_name.count("node_cpu_scaling_frequency_hertz"));
  const auto& seconds = by_name["node_cpu_seconds_total"]->samples;
  ASSERT_EQ(seconds.size(), 8u * kCPUs);
  // Label values sort as text: 0, 1, 10, 100, 101, ..., 511, 52, ...
  EXPECT_EQ(seconds[0].labels()[0].value, "0");
  EXPECT_EQ(seconds[8].labels()[0].value, "1");
  EXPECT_EQ(seconds[16].labels()[0].value, "10");
  EXPECT_EQ(seconds[24].labels()[0].value, "100");
  std::map<std::string, double> user;
  for (const auto& s : seconds) {
    if (s.labels()[1].value == "user") user[s.labels()[0].value] = s.value();
  }
  ASSERT_EQ(user.size(), static_cast<size_t>(kCPUs));
  EXPECT_DOUBLE_EQ(user["511"], 511.01);
  EXPECT_DOUBLE_EQ(user["0"], 0.01);

  const auto& freq = by_name["node_cpu_scaling_frequency_hertz"]->samples;
  ASSERT_EQ(freq.size(), static_cast<size_t>(kCPUs));
  std::map<std::string, double> hz;
  for (const auto& s : freq) hz[s.labels()[0].value] = s.value();
  EXPECT_DOUBLE_EQ(hz["511"], (1000000.0 + 511) * 1000);
  EXPECT_DOUBLE_EQ(hz["37"], (1000000.0 + 37) * 1000);

  ASSERT_TRUE(by_name.count("node_intr_total"));
  EXPECT_EQ(by_name["node_intr_total"]->samples[0].value(), 123456);
}

}  // namespace
}  // namespace korvane::collectors
