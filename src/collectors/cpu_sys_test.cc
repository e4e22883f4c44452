// The CPUCollector samples read from /sys: throttle counts, isolation,
// online state. Each test scrapes the whole collector and looks at the
// families of one step.
#include <gtest/gtest.h>

#include "collectors/cpu.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Builds the expected line of one core throttle sample. The printed labels stand in name order,
// core before package, while the arguments take the package first: Core("1", "3", "7") is
// core="3",package="1" with value 7. Whole lines are compared, so the help text has to match the
// collector's to the letter.
std::string Core(std::string_view package, std::string_view core, std::string_view v) {
  return fmt::format(
      "node_cpu_core_throttles_total{{core=\"{}\",package=\"{}\"}} {} counter \"Number of times "
      "this CPU core has "
      "been throttled.\"",
      core, package, v);
}
// The value is passed as text and pasted in as it stands, so a test also pins how the number is
// printed.
std::string Package(std::string_view package, std::string_view v) {
  return fmt::format(
      "node_cpu_package_throttles_total{{package=\"{}\"}} {} counter \"Number of times this CPU "
      "package has been "
      "throttled.\"",
      package, v);
}
std::string Isolated(std::string_view cpu, int v) {
  return fmt::format(
      "node_cpu_isolated{{cpu=\"{}\"}} {} gauge \"Whether each core is isolated, information from "
      "/sys/devices/system/cpu/isolated.\"",
      cpu, v);
}
std::string Online(std::string_view cpu, int v) {
  return fmt::format(
      "node_cpu_online{{cpu=\"{}\"}} {} gauge \"CPUs that are online and being scheduled.\"", cpu,
      v);
}

// The lines of one scrape whose metric names begin with one of the prefixes.
std::vector<std::string> StepLines(const CPUCollector& c,
                                   std::initializer_list<std::string_view> prefixes) {
  // Each call scrapes the collector once and keeps the scrape's order, so the tests check the
  // order of samples as well as their content.
  std::vector<std::string> out;
  for (std::string& line : CollectLines(c)) {
    for (std::string_view p : prefixes) {
      if (line.starts_with(p)) {
        out.push_back(std::move(line));
        // The line has just been moved out, so the search has to stop here; a further prefix would
        // be tested against a moved-from string.
        break;
      }
    }
  }
  return out;
}

// Takes both throttle families from a single scrape, which lets a test see that the core samples
// come before the package samples.
std::vector<std::string> Throttle(const CPUCollector& c) {
  return StepLines(c, {"node_cpu_core_throttles_total", "node_cpu_package_throttles_total"});
}
std::vector<std::string> OnlineLines(const CPUCollector& c) {
  return StepLines(c, {"node_cpu_online"});
}
std::vector<std::string> IsolatedLines(const CPUCollector& c) {
  return StepLines(c, {"node_cpu_isolated"});
}

// cpu0, cpu1, cpu10, cpu2 and cpu4 in that listing order; cpu0 and cpu2 are
// SMT siblings of package 0 core 0 with different package counts.
TEST(CPUSysStepsTest, FixtureSamples) {
  // The capture starts before the collector is built, so the check at the end covers messages from
  // construction as well as from the scrapes.
  LogCapture log;
  auto c = NewCPUCollector(SysHost());
  ASSERT_TRUE(c);
  // Siblings share a core, so package 0 core 0 appears once although both cpu0 and cpu2 belong to
  // it, and each package appears once too.
  EXPECT_EQ(Throttle(*c), (std::vector<std::string>{Core("0", "0", "5"), Core("1", "0", "7"),
                                                    Package("0", "100"), Package("1", "200")}));
  // CPUs come in the order of their directory names as text, so cpu10 stands before cpu2. The time
  // samples, in contrast, are sent in number order.
  EXPECT_EQ(IsolatedLines(*c),
            (std::vector<std::string>{Isolated("0", 0), Isolated("1", 0), Isolated("10", 0),
                                      Isolated("2", 1), Isolated("4", 0)}));
  // cpu0 is online whatever its file says.
  EXPECT_EQ(OnlineLines(*c),
            (std::vector<std::string>{Online("0", 1), Online("1", 1), Online("10", 0),
                                      Online("2", 1), Online("4", 0)}));
  EXPECT_TRUE(log.lines.empty());
}

// The steps follow the time samples, in the order isolation, throttling,
// online state, and the whole scrape passes the registry's checks.
TEST(CPUSysStepsTest, CollectRunsTheStepsAfterTheTimes) {
  LogCapture log;
  auto c = NewCPUCollector(SysHost());
  ASSERT_TRUE(c);
  RecordingSink sink;
  c->Collect(sink);
  // Folds each run of equal names into one entry: a, a, b, a becomes a, b, a. A family that was
  // sent in two separate stretches would therefore show up twice and shift the tail compared
  // below.
  std::vector<std::string> order;
  for (const auto& s : sink.samples) {
    if (order.empty() || order.back() != s.name()) order.push_back(s.name());
  }
  EXPECT_EQ(order.front(), "node_cpu_seconds_total");
  // Only the first run and the last four are pinned; whatever other time families lie between them
  // is left open here.
  const std::vector<std::string> tail(order.end() - 4, order.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"node_cpu_isolated", "node_cpu_core_throttles_total",
                                      "node_cpu_package_throttles_total", "node_cpu_online"}));

  metrics::ExpositionRegistry expo;
  // The empty deleter lends the collector to the registry while c stays the owner. That works
  // because c is declared before expo and so is destroyed after it.
  expo.Register(std::shared_ptr<const metrics::Metric>(c.get(), [](const metrics::Metric*) {}));
  // Gathering scrapes the collector again, this time through the registry instead of the recording
  // sink.
  auto g = expo.Gather();
  // The message is read only when the expectation fails, which is exactly when error is set.
  EXPECT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());
}

// cpu0 has a full set of files in each case and only cpu1's files vary. One missing or malformed
// file costs cpu1 both its core and its package sample, while cpu0's samples stay and nothing is
// logged.
TEST(CPUSysStepsTest, ThrottleDirectoriesThatAreSkipped) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>>
        cpu1;                       // files of cpu1, relative to its directory
    std::vector<std::string> want;  // after cpu0's core sample
  };
  // A complete set for cpu1. Its package 1 and core 3 differ from cpu0's package 0 and core 0, so
  // its samples cannot be taken for cpu0's or merged with them.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"thermal_throttle/core_throttle_count", " 7 \n"},
      {"thermal_throttle/package_throttle_count", "200\n"},
      {"topology/physical_package_id", "1\n"},
      {"topology/core_id", "3\n"}};
  // Returns a copy of the good files with one content replaced. The name must be spelled as in the
  // list above, otherwise the copy comes back unchanged and the case tests nothing.
  auto with = [&](std::string_view file, std::string content) {
    auto files = good;
    for (auto& [f, c] : files) {
      if (f == file) c = std::move(content);
    }
    return files;
  };
  // Returns a copy of the good files with one left out, so that this file does not exist in the
  // tree.
  auto without = [&](std::string_view file) {
    auto files = good;
    std::erase_if(files, [&](const auto& f) { return f.first == file; });
    return files;
  };
  // Package("0", "100") is cpu0's and is in each list, because package samples follow the core
  // samples of all CPUs. In the case of the large package id the number is 2 to the power of 64,
  // one more than an unsigned 64-bit integer can hold.
  const std::vector<Case> cases = {
      {"complete, blanks around the count",
       good,
       {Core("1", "3", "7"), Package("0", "100"), Package("1", "200")}},
      {"no core count", without("thermal_throttle/core_throttle_count"), {Package("0", "100")}},
      {"no package count",
       without("thermal_throttle/package_throttle_count"),
       {Package("0", "100")}},
      {"core count not a number",
       with("thermal_throttle/core_throttle_count", "seven\n"),
       {Package("0", "100")}},
      {"core count negative",
       with("thermal_throttle/core_throttle_count", "-7\n"),
       {Package("0", "100")}},
      {"package count empty",
       with("thermal_throttle/package_throttle_count", ""),
       {Package("0", "100")}},
      {"no package id", without("topology/physical_package_id"), {Package("0", "100")}},
      {"no core id", without("topology/core_id"), {Package("0", "100")}},
      {"core id not a number", with("topology/core_id", "x\n"), {Package("0", "100")}},
      {"core id of two numbers", with("topology/core_id", "1 2\n"), {Package("0", "100")}},
      {"package id too large",
       with("topology/physical_package_id", "18446744073709551616\n"),
       {Package("0", "100")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case keeps files of an earlier case from filling a gap that the
    // current one wants.
    TempTree t;
    // The /sys steps send nothing when the times cannot be read, so each tree needs a readable
    // stat file even though no time sample is checked.
    t.Write("proc/stat", "cpu0 1 1 1 1\n");
    const std::string cpu = "sys/devices/system/cpu/";
    t.Write(cpu + "cpu0/thermal_throttle/core_throttle_count", "5\n")
        .Write(cpu + "cpu0/thermal_throttle/package_throttle_count", "100\n")
        .Write(cpu + "cpu0/topology/physical_package_id", "0\n")
        .Write(cpu + "cpu0/topology/core_id", "0\n");
    for (const auto& [f, content] : c.cpu1) t.Write(cpu + "cpu1/" + f, content);
    auto col = NewCPUCollector(t.roots());
    ASSERT_TRUE(col);
    // Captured from here on, so only messages of the scrape itself count.
    LogCapture log;
    std::vector<std::string> want = {Core("0", "0", "5")};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(Throttle(*col), want);
    EXPECT_TRUE(log.lines.empty());
  }
}

// Only the exact content "0\n" makes cpu3 offline. Other readable content, the lone digit without
// its newline included, counts as online, and so does a missing file.
TEST(CPUSysStepsTest, OnlineFileContents) {
  struct Case {
    std::string name;
    std::optional<std::string> online;  // none: no file
    bool dir = false;                   // "online" is a directory: the read fails
    std::vector<std::string> want;
  };
  // In the last case the read fails instead of finding no file: cpu3 then loses its sample, but
  // cpu0 keeps its own and no error is logged.
  const std::vector<Case> cases = {
      {"zero and newline", "0\n", false, {Online("0", 1), Online("3", 0)}},
      {"zero without newline", "0", false, {Online("0", 1), Online("3", 1)}},
      {"empty", "", false, {Online("0", 1), Online("3", 1)}},
      {"one", "1\n", false, {Online("0", 1), Online("3", 1)}},
      {"missing", std::nullopt, false, {Online("0", 1), Online("3", 1)}},
      {"unreadable: no sample for that CPU", std::nullopt, true, {Online("0", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.Write("proc/stat", "cpu0 1 1 1 1\n");
    // This content would mean offline for another CPU, so the 1 expected for cpu0 shows that its
    // file has no say.
    t.Write("sys/devices/system/cpu/cpu0/online", "0\n");
    // The directory is made in each case, so "missing" means a CPU without an online file and not
    // a CPU that is absent.
    std::filesystem::create_directories(t.roots().sys + "/devices/system/cpu/cpu3");
    if (c.online) t.Write("sys/devices/system/cpu/cpu3/online", *c.online);
    if (c.dir)
      std::filesystem::create_directories(t.roots().sys + "/devices/system/cpu/cpu3/online");
    auto col = NewCPUCollector(t.roots());
    ASSERT_TRUE(col);
    LogCapture log;
    EXPECT_EQ(OnlineLines(*col), c.want);
    EXPECT_TRUE(log.lines.empty());
  }
}

// A missing list drops the family silently, whereas one that cannot be read or parsed drops it
// with an error line. A list that parses but names no CPU still gives each directory a sample of
// 0.
TEST(CPUSysStepsTest, IsolationSamples) {
  struct Case {
    std::string name;
    std::optional<std::string> isolated;  // none: no file
    std::vector<std::string> want;        // of a full Collect
    std::vector<std::string> log;         // with "<sys>" for the tree's /sys
    bool dir = false;                     // "isolated" is a directory: the read fails
  };
  // "2-3,6" stands for 2, 3 and 6, both ends of the range included, which leaves 0 and 5 at 0.
  // "6-2" is accepted but selects nothing, not even its two ends.
  const std::vector<Case> cases = {
      {"ranges and singles",
       "2-3,6\n",
       {Isolated("0", 0), Isolated("2", 1), Isolated("3", 1), Isolated("5", 0), Isolated("6", 1)},
       {}},
      {"only a newline",
       "\n",
       {Isolated("0", 0), Isolated("2", 0), Isolated("3", 0), Isolated("5", 0), Isolated("6", 0)},
       {}},
      {"backwards range",
       "6-2\n",
       {Isolated("0", 0), Isolated("2", 0), Isolated("3", 0), Isolated("5", 0), Isolated("6", 0)},
       {}},
      {"missing", std::nullopt, {}, {}},
      {"blank after a comma",
       "2, 3\n",
       {},
       {ErrorLine("Unable to get isolated cpus", R"(parsing " 3": invalid syntax)")}},
      {"unreadable",
       std::nullopt,
       {},
       {ErrorLine("Unable to get isolated cpus",
                  "read <sys>/devices/system/cpu/isolated: is a directory")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.Write("proc/stat", "cpu0 1 1 1 1\n");
    for (const char* cpu : {"cpu0", "cpu2", "cpu3", "cpu5", "cpu6"}) {
      std::filesystem::create_directories(t.roots().sys + "/devices/system/cpu/" + cpu);
    }
    if (c.isolated) t.Write("sys/devices/system/cpu/isolated", *c.isolated);
    if (c.dir) std::filesystem::create_directories(t.roots().sys + "/devices/system/cpu/isolated");
    LogCapture log;
    auto col = NewCPUCollector(t.roots());
    ASSERT_TRUE(col);
    EXPECT_EQ(IsolatedLines(*col), c.want);
    std::vector<std::string> want_log = c.log;
    // The tree's path is known only at run time, so the marker of five characters is swapped for
    // it here.
    for (std::string& l : want_log) {
      if (auto p = l.find("<sys>"); p != std::string::npos) l.replace(p, 5, t.roots().sys);
    }
    // Compares the complete log of the single scrape above: cases with an empty list demand
    // silence, the others exactly one line.
    EXPECT_EQ(log.lines, want_log);
  }
}

// A directory whose number text does not fit 16 bits (or is not a number)
// gets no isolation sample but still its online sample.
TEST(CPUSysStepsTest, OddDirectoryNames) {
  TempTree t;
  t.Write("proc/stat", "cpu0 1 1 1 1\n");
  // Without this file the isolation family would be missing altogether and the skipped names below
  // would prove nothing.
  t.Write("sys/devices/system/cpu/isolated", "1\n");
  // 65535 is the largest number that fits 16 bits and 65536 the first that does not. "1a" must be
  // rejected as a whole, not read as CPU 1.
  for (const char* cpu : {"cpu1", "cpu1a", "cpu65535", "cpu65536"}) {
    std::filesystem::create_directories(t.roots().sys + "/devices/system/cpu/" + cpu);
  }
  auto col = NewCPUCollector(t.roots());
  ASSERT_TRUE(col);
  LogCapture log;
  EXPECT_EQ(IsolatedLines(*col),
            (std::vector<std::string>{Isolated("1", 1), Isolated("65535", 0)}));
  // The online label is the text after "cpu" taken as it is, so "1a" and "65536" appear here
  // unchanged.
  EXPECT_EQ(OnlineLines(*col), (std::vector<std::string>{Online("1", 1), Online("1a", 1),
                                                         Online("65535", 1), Online("65536", 1)}));
  EXPECT_TRUE(log.lines.empty());
}

// When /proc/stat cannot be read, the steps send nothing either.
TEST(CPUSysStepsTest, NothingWhenTheTimesFail) {
  // /sys is the complete fixture and only /proc is replaced, so the missing step samples can come
  // only from the failed stat read.
  auto roots = SysHost();
  TempTree t;
  roots.proc = t.roots().proc;  // no stat file
  auto col = NewCPUCollector(roots);
  ASSERT_TRUE(col);
  LogCapture log;
  EXPECT_TRUE(CollectLines(*col).empty());
  // A single line shows that the steps add no messages of their own after the failure.
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace korvane::collectors
