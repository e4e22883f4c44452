/*
 * Checks the CPU time samples made from /proc/stat, the errors for input that cannot be parsed,
 * and the check for idle times that jump backwards. Most tests write a small tree, build a
 * collector on it and compare the complete printed scrape, so order and help texts count too. The
 * collector remembers the last reading of each CPU between scrapes; the hotplug tests therefore
 * depend on the order of their calls, and the last test scrapes one collector from several
 * threads.
 */
#include "collectors/cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "collectors/test_util.h"

namespace korvane::collectors {

// The hotplug check only logs at debug level, which the default logger
// drops: its verdict is read from the cache step itself.
class CPUCollectorTestPeer {
 public:
  // Holds the mutex around the call because updateCPUStats works on the cached readings that
  // overlapping scrapes share. It returns the numbers of the CPUs whose idle time fell too far.
  static std::vector<int64_t> UpdateCPUStats(const CPUCollector& c,
                                             const std::vector<procfs::CPUEntry>& readings) {
    MutexLock lock(c.cpuStatsMutex_);
    return c.updateCPUStats(readings);
  }
};

namespace {

// The ten samples of one CPU, in send order.
std::vector<std::string> CPULines(std::string_view cpu, const std::array<std::string_view, 10>& v) {
  // Eight names for ten values: the last two columns go to the guest family, which uses "user" and
  // "nice" again.
  static constexpr std::string_view kModes[] = {"user",   "nice", "system",  "idle",
                                                "iowait", "irq",  "softirq", "steal"};
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i) {
    // Columns 8 and 9 are guest time and take their mode from the inner choice, so kModes is never
    // indexed past 7.
    const bool guest = i >= 8;
    out.push_back(
        fmt::format("node_cpu{}_seconds_total{{cpu=\"{}\",mode=\"{}\"}} {} counter \"{}\"",
                    guest ? "_guest" : "", cpu, guest ? (i == 8 ? "user" : "nice") : kModes[i],
                    v[static_cast<size_t>(i)],
                    guest ? "Seconds the CPUs spent in guests (VMs) for each mode."
                          : "Seconds the CPUs spent in each mode."));
  }
  return out;
}

// Takes the first list by value, so the caller's list is left alone when it is extended.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Covers the way from one stat line to ten samples. The summary line "cpu " without a number gives
// no samples, and a CPU with missing columns still gets all ten.
TEST(CPUCollectorTest, TimeSamplesFromStatLines) {
  struct Case {
    std::string name;
    std::string stat;
    std::vector<std::string> want;
  };
  // A tick is a hundredth of a second: 12345 becomes 123.45. The last case lists cpu10 first and
  // expects CPU 2 before it, which sorting by text would get wrong.
  const std::vector<Case> cases = {
      {"user ticks become seconds", "cpu  12345 0 0 0 0 0 0 0 0 0\ncpu3 12345 0 0 0 0 0 0 0 0 0\n",
       CPULines("3", {"123.45", "0", "0", "0", "0", "0", "0", "0", "0", "0"})},
      {"short form leaves the rest at zero", "cpu0 1 2 3 4\n",
       CPULines("0", {"0.01", "0.02", "0.03", "0.04", "0", "0", "0", "0", "0", "0"})},
      {"columns past the tenth are ignored", "cpu0 1 2 3 4 5 6 7 8 9 10 11 12\n",
       CPULines("0",
                {"0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.1"})},
      {"summary line only", "cpu  1 2 3 4 5 6 7 8 9 10\nctxt 5\n", {}},
      {"CPUs in number order", "cpu10 0 0 0 100\ncpu2 0 0 0 200\n",
       Concat(CPULines("2", {"0", "0", "0", "2", "0", "0", "0", "0", "0", "0"}),
              CPULines("10", {"0", "0", "0", "1", "0", "0", "0", "0", "0", "0"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("proc/stat", c.stat);
    LogCapture log;
    auto cpu = NewCPUCollector(tree.roots());
    ASSERT_TRUE(cpu);
    EXPECT_EQ(CollectLines(*cpu), c.want);
    EXPECT_TRUE(log.lines.empty());
  }
}

// One bad line fails the whole read, even an intr or softirq line that has nothing to do with CPU
// times. The valid cpu0 line in these files then yields no sample either, and the scrape logs
// exactly one error.
TEST(CPUCollectorTest, UnreadableStatLogsAndSendsNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> stat;  // none: no file
    std::string error;                // with "<proc>" for the tree's /proc
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt,
       "failed to get CPU stats: open <proc>/stat: no such file or directory"},
      {"cpu followed by a letter", "cpu0 1 2 3\ncpua 1 2 3\n",
       R"(failed to get CPU stats: Error Parsing File: couldn't parse "cpua 1 2 3" (cpu/cpuid): parsing "a": invalid syntax)"},
      {"malformed intr line", "cpu0 1 2 3\nintr 5 1 x\n",
       R"(failed to get CPU stats: Error Parsing File: couldn't parse "x" (intr1): parsing "x": invalid syntax)"},
      {"short softirq line", "cpu0 1 2 3\nsoftirq 1 2\n",
       R"(failed to get CPU stats: Error Parsing File: couldn't parse "softirq 1 2" (softirq): unexpected EOF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    if (c.stat) tree.Write("proc/stat", *c.stat);
    // Building succeeds even without a stat file; the error appears at the scrape.
    auto cpu = NewCPUCollector(tree.roots());
    ASSERT_TRUE(cpu);
    LogCapture log;
    EXPECT_TRUE(CollectLines(*cpu).empty());
    std::string want = c.error;
    // Only the missing file's message contains a path, which differs from run to run.
    if (auto p = want.find("<proc>"); p != std::string::npos) want.replace(p, 6, tree.roots().proc);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{ErrorLine("Error updating CPU statistics", want)});
  }
}

TEST(CPUCollectorTest, HotplugCheckFlagsIdleDropsOfMoreThanThreeSeconds) {
  TempTree tree;
  // The readings go straight to the cache step through the peer, so this file's content plays no
  // part in the test.
  tree.Write("proc/stat", "");
  auto cpu = NewCPUCollector(tree.roots());
  ASSERT_TRUE(cpu);
  // Feeds one reading of CPU numbers and idle seconds to the same collector. Each call replaces
  // what the next is compared with, so the calls below cannot be reordered.
  auto jumps = [&](std::vector<std::pair<int64_t, double>> idle) {
    std::vector<procfs::CPUEntry> reading;
    for (auto [n, i] : idle) reading.push_back({n, procfs::CPUStat{.Idle = i}});
    return CPUCollectorTestPeer::UpdateCPUStats(*cpu, reading);
  };
  // The first reading has nothing to compare against.
  EXPECT_EQ(jumps({{0, 500}, {1, 500}, {2, 500}}), std::vector<int64_t>{});
  // CPU 0 drops by 3.01 s, CPU 1 by exactly 3 s, CPU 2 is missing.
  EXPECT_EQ(jumps({{0, 496.99}, {1, 497}}), std::vector<int64_t>{0});
  // CPU 2 was forgotten, so its smaller idle time is no jump; the cache holds
  // the values just read (496.99 for CPU 0).
  EXPECT_EQ(jumps({{0, 493.99}, {1, 497}, {2, 10}}), std::vector<int64_t>{});
  // CPU 0 falls from 493.99 to 490.98, by 3.01 s, and CPU 2 from 10 to 6.9, by 3.1 s, so both are
  // flagged. CPU 1 is absent and not reported.
  EXPECT_EQ(jumps({{0, 490.98}, {2, 6.9}}), (std::vector<int64_t>{0, 2}));
}

TEST(CPUCollectorTest, HotplugDoesNotChangeWhatIsSent) {
  TempTree tree;
  tree.Write("proc/stat", "cpu0 0 0 0 50000\n");
  auto cpu = NewCPUCollector(tree.roots());
  ASSERT_TRUE(cpu);
  // Fills the cache with 500 s of idle time; the lines themselves are of no interest.
  CollectLines(*cpu);
  // 49699 ticks are 496.99 s, a drop of 3.01 s and thus just past the limit. The lower value must
  // still be sent as read, not held at the old one.
  tree.Write("proc/stat", "cpu0 0 0 0 49699\n");
  EXPECT_EQ(CollectLines(*cpu),
            CPULines("0", {"0", "0", "0", "496.99", "0", "0", "0", "0", "0", "0"}));
}

// A root that is missing or is not a directory gives a null collector and one error line, so
// callers have to test the result before use.
TEST(CPUCollectorTest, ConstructorFailures) {
  TempTree tree;
  tree.Write("file", "x");
  struct Case {
    procfs::Roots roots;
    std::string log;
  };
  const Case cases[] = {
      {{"/nonexistent/proc", tree.roots().sys},
       ErrorLine(
           "failed to open procfs",
           R"(could not read "/nonexistent/proc": stat /nonexistent/proc: no such file or directory)")},
      {{tree.roots().proc, tree.root() + "/file"},
       ErrorLine("failed to open sysfs",
                 "mount point " + Quote(tree.root() + "/file") + " is not a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    EXPECT_EQ(NewCPUCollector(c.roots), nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.log});
  }
}

// Overlapping scrapes: run this under TSan too.
TEST(CPUCollectorTest, ConcurrentCollectsAreConsistent) {
  TempTree tree;
  std::string stat;
  // User and idle time differ from CPU to CPU, so rows that got mixed up between threads would
  // change the text.
  for (int i = 0; i < 64; ++i) stat += fmt::format("cpu{} {} 1 2 {} 4 5 6 7 8 9\n", i, i, 1000 + i);
  tree.Write("proc/stat", stat);
  auto cpu = NewCPUCollector(tree.roots());
  ASSERT_TRUE(cpu);
  // The reference scrape runs before any thread starts. 64 CPUs with ten samples each make 640
  // lines.
  const std::vector<std::string> want = CollectLines(*cpu);
  ASSERT_EQ(want.size(), 640u);

  constexpr int kThreads = 8, kRounds = 50;
  // The threads only count differences, in an atomic since all of them may add to it; the verdict
  // is given once, after the joins.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        if (CollectLines(*cpu) != want) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace korvane::collectors
