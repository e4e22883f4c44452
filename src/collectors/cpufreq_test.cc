/*
 * Runs the collector on sysfs trees and compares the exact text of its samples, in the order they
 * are sent. Freq, Freqs and Governor build the expected lines and Cat joins them, so a test states
 * little more than CPU, value and governor. The first test reads the shared fixture; the later
 * ones write their own tree into a TempTree and pass its roots to NewCPUFreqCollector.
 */
#include "collectors/cpufreq.h"

#include <gtest/gtest.h>

#include <thread>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// The value goes in as text and is compared as printed, so it must be written out in full:
// "1800000000", not 1.8e9. Doubled braces are literal ones for fmt.
std::string Freq(std::string_view metric, std::string_view help, std::string_view cpu,
                 std::string_view value) {
  return fmt::format("node_cpu_{}{{cpu=\"{}\"}} {} gauge \"{}\"", metric, cpu, value, help);
}

// The six frequency samples of one CPU, in send order; "" leaves one out.
std::vector<std::string> Freqs(std::string_view cpu, const std::array<std::string_view, 6>& v) {
  // Paired with v by position, so the order here is both the order of the arguments and the send
  // order the tests demand.
  static constexpr std::pair<std::string_view, std::string_view> kMetrics[] = {
      {"frequency_hertz", "Current cpu thread frequency in hertz."},
      {"frequency_min_hertz", "Minimum cpu thread frequency in hertz."},
      {"frequency_max_hertz", "Maximum cpu thread frequency in hertz."},
      {"scaling_frequency_hertz", "Current scaled CPU thread frequency in hertz."},
      {"scaling_frequency_min_hertz", "Minimum scaled CPU thread frequency in hertz."},
      {"scaling_frequency_max_hertz", "Maximum scaled CPU thread frequency in hertz."},
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < 6; ++i) {
    if (!v[i].empty()) out.push_back(Freq(kMetrics[i].first, kMetrics[i].second, cpu, v[i]));
  }
  return out;
}

// The value is 1 for the governor in force and 0 for one that is merely available.
std::string Governor(std::string_view cpu, std::string_view governor, int value) {
  return fmt::format(
      "node_cpu_scaling_governor{{cpu=\"{}\",governor=\"{}\"}} {} gauge \"Current enabled CPU "
      "frequency governor.\"",
      cpu, governor, value);
}

// The comma fold appends the parts from left to right, which keeps the send order. A bare braced
// list cannot be deduced as V, which is why callers spell out std::vector<std::string>.
template <typename... V>
std::vector<std::string> Cat(V... parts) {
  std::vector<std::string> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

TEST(CPUFreqCollectorTest, FixtureSamples) {
  LogCapture log;
  auto c = NewCPUFreqCollector(SysHost());
  ASSERT_TRUE(c);
  // cpu1 has no cpuinfo_cur_freq and no governor in force, cpu10 no cpufreq
  // directory, cpu4 is offline; cpu2 has two blanks between its governors.
  EXPECT_EQ(
      CollectLines(*c),
      Cat(Freqs("0",
                {"1800000000", "800000000", "3400000000", "1799998000", "800000000", "3400000000"}),
          std::vector<std::string>{Governor("0", "performance", 0), Governor("0", "schedutil", 1)},
          Freqs("1", {"", "800000000", "3400000000", "800000000", "800000000", "3000000000"}),
          Freqs("2",
                {"3400000000", "800000000", "3400000000", "3400000000", "800000000", "3400000000"}),
          std::vector<std::string>{Governor("2", "performance", 1), Governor("2", "", 0),
                                   Governor("2", "schedutil", 0)}));
  // The gaps in the fixture count as normal: none of them leaves a line in the captured log.
  EXPECT_TRUE(log.lines.empty());
}

TEST(CPUFreqCollectorTest, GovernorSamples) {
  struct Case {
    std::string available;
    std::string governor;
    std::vector<std::string> want;
  };
  // The list is cut at each single blank. "a   b" has three blanks and gives a, two empty pieces
  // and b; the second empty piece is dropped as a repeat, leaving three samples. A lone newline
  // still gives one empty piece. An empty scaling_governor suppresses the samples altogether,
  // while a governor that is not in the list leaves them all at 0.
  const Case cases[] = {
      {"performance schedutil\n",
       "schedutil\n",
       {Governor("0", "performance", 0), Governor("0", "schedutil", 1)}},
      {"performance schedutil\n", "\n", {}},
      {"performance schedutil\n", "", {}},
      {"\n", "performance\n", {Governor("0", "", 0)}},
      {"userspace\n", "performance\n", {Governor("0", "userspace", 0)}},
      // Repeated pieces are sent once each: equal labels would fail the scrape.
      {"a   b\n", "b\n", {Governor("0", "a", 0), Governor("0", "", 0), Governor("0", "b", 1)}},
      {"b a b\n", "b\n", {Governor("0", "b", 1), Governor("0", "a", 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available + "|" + c.governor);
    TempTree t;
    const std::string d = "sys/devices/system/cpu/cpu0/cpufreq/";
    // The offline file has to exist even when no CPU is offline, because a scrape without it sends
    // nothing.
    t.Write("sys/devices/system/cpu/offline", "\n");
    // These must be present too, though their text appears in no expected sample. No frequency
    // file is written, so only governor samples can come out.
    for (const char* f : {"related_cpus", "scaling_driver", "scaling_setspeed"})
      t.Write(d + f, "x\n");
    t.Write(d + "scaling_available_governors", c.available)
        .Write(d + "scaling_governor", c.governor);
    auto col = NewCPUFreqCollector(t.roots());
    ASSERT_TRUE(col);
    EXPECT_EQ(CollectLines(*col), c.want);
  }
}

TEST(CPUFreqCollectorTest, FailedReadingSendsNothingAndLogsOnlyAtDebug) {
  struct Case {
    std::string name;
    std::function<void(const TempTree&)> setup;
  };
  const std::string d = "sys/devices/system/cpu/cpu0/cpufreq/";
  // The first and third cases remove a file, the second spoils a number and the last marks both
  // CPUs offline. Two of them touch cpu0 alone, yet cpu1 must fall silent as well: a scrape sends
  // either the whole reading or nothing.
  const Case cases[] = {
      {"missing offline file",
       [&](const TempTree& t) {
         std::filesystem::remove(t.roots().sys + "/devices/system/cpu/offline");
       }},
      {"frequency not a number",
       [&](const TempTree& t) { t.Write(d + "scaling_cur_freq", "fast\n"); }},
      {"missing text file",
       [&](const TempTree& t) { std::filesystem::remove(t.root() + "/" + d + "scaling_driver"); }},
      {"no CPU directory left",
       [&](const TempTree& t) { t.Write("sys/devices/system/cpu/offline", "0-1\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.Write("sys/devices/system/cpu/offline", "\n");
    for (const char* cpu : {"cpu0", "cpu1"}) {
      const std::string dir = std::string("sys/devices/system/cpu/") + cpu + "/cpufreq/";
      for (const char* f : {"scaling_available_governors", "scaling_governor", "related_cpus",
                            "scaling_driver", "scaling_setspeed"}) {
        t.Write(dir + f, "performance\n");
      }
      t.Write(dir + "scaling_cur_freq", "1000\n");
    }
    auto col = NewCPUFreqCollector(t.roots());
    ASSERT_TRUE(col);
    // Shows that the tree was good to begin with, so the empty result further down can only come
    // from setup.
    ASSERT_FALSE(CollectLines(*col).empty());
    // The collector built before the change is used again, which also shows that Collect reads the
    // files anew.
    c.setup(t);
    // Created after the good scrape, so it holds only what the failing one logs.
    LogCapture log;
    EXPECT_TRUE(CollectLines(*col).empty());
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(CPUFreqCollectorTest, ConstructorFailsWithoutSys) {
  TempTree t;
  // A regular file in place of the mount point exists but is no directory, which selects the error
  // text expected below.
  t.Write("file", "x");
  LogCapture log;
  EXPECT_EQ(NewCPUFreqCollector({t.roots().proc, t.root() + "/file"}), nullptr);
  EXPECT_EQ(log.lines, std::vector<std::string>{ErrorLine(
                           "failed to open sysfs",
                           "mount point " + Quote(t.root() + "/file") + " is not a directory")});
}

// Overlapping scrapes share the reader pool; run this under TSan too.
TEST(CPUFreqCollectorTest, OverlappingCollectsAgree) {
  TempTree t;
  t.Write("sys/devices/system/cpu/offline", "\n");
  for (int cpu = 0; cpu < 24; ++cpu) {
    const std::string dir = fmt::format("sys/devices/system/cpu/cpu{}/cpufreq/", cpu);
    for (const char* f : {"scaling_available_governors", "scaling_governor", "related_cpus",
                          "scaling_driver", "scaling_setspeed"}) {
      t.Write(dir + f, "performance\n");
    }
    // Each CPU gets its own frequency, 1000 to 1023, so a reading stored under the wrong CPU would
    // change the lines.
    t.Write(dir + "scaling_cur_freq", fmt::format("{}\n", 1000 + cpu));
  }
  auto col = NewCPUFreqCollector(t.roots());
  ASSERT_TRUE(col);
  const std::vector<std::string> want = CollectLines(*col);
  // Each of the 24 CPUs sends one scaling frequency and one governor sample, 48 in all.
  ASSERT_EQ(want.size(), 48u);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < 20; ++r) {
        // The threads only read want and col; the counter they share is atomic. In total 6 threads
        // times 20 rounds make 120 scrapes.
        if (CollectLines(*col) != want) ++mismatches;
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before those go out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace korvane::collectors
