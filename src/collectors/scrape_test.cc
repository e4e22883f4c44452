#include "collectors/scrape.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

// A scratch copy of every fixture tree, with a mount table that names the
// scratch root itself as the host's /: every collector of the catalogue has
// its sources there, and a case may break any of them.
class FixtureCopy {
 public:
  FixtureCopy() {
    const fs::path testdata = fs::path(KORVANE_SOURCE_DIR) / "testdata";
    constexpr auto kTree = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::copy(testdata / "proc", tree_.root() + "/proc", kTree);
    fs::copy(testdata / "proc-disknet", tree_.root() + "/proc", kTree);
    fs::copy(testdata / "sys-host", tree_.root() + "/sys", kTree);
    fs::copy(testdata / "sys-net", tree_.root() + "/sys", kTree);
    tree_.Write("proc/1/mountinfo", "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
    tree_.Write("textfile/job.prom", "# TYPE job_ok gauge\njob_ok 1\n");
  }
  procfs::Roots roots() const {
    return {tree_.root() + "/proc", tree_.root() + "/sys", tree_.root()};
  }
  std::string Path(const std::string& rel) const { return tree_.root() + "/" + rel; }

 private:
  TempTree tree_;
};

// Every collector of the catalogue on, the scrape's account included, the
// text files read from the copy's folder.
CollectorChoices Everything(bool scrape, const FixtureCopy& tree) {
  CollectorChoices all;
  const Selection defaults = SelectCollectors({}, {}).value();
  for (const Chosen& c : defaults.collectors()) all[c.name].enabled = true;
  all["scrape"].enabled = scrape;
  all["textfile"].options["directory"] = tree.Path("textfile");
  return all;
}

std::shared_ptr<metrics::Registry> Enrolled(const CollectorChoices& choices,
                                            const procfs::Roots& roots) {
  auto registry = std::make_shared<metrics::Registry>();
  const Result<Selection> selection = SelectCollectors(choices, roots);
  EXPECT_TRUE(selection) << selection.error().text();
  if (selection) selection->Enrol(*registry);
  return registry;
}

metrics::Gathered Gather(std::shared_ptr<metrics::Registry> registry) {
  metrics::ExpositionRegistry expo;
  expo.Register(std::move(registry));
  metrics::Gathered g = expo.Gather();
  EXPECT_FALSE(g.error) << g.error->message;
  return g;
}

// The values of a node_scrape_collector_* family by collector.
std::map<std::string, double> ByCollector(const metrics::Gathered& g, std::string_view family) {
  std::map<std::string, double> out;
  const metrics::MetricFamily* f = Family(g, family);
  if (f == nullptr) return out;
  EXPECT_EQ(f->type, metrics::ValueKind::Gauge);
  for (const metrics::Sample& s : f->samples) out[Label(s, "collector")] = s.value();
  return out;
}

// The collectors whose success is 0.
std::set<std::string> Failing(const metrics::Gathered& g) {
  std::set<std::string> out;
  for (const auto& [name, success] : ByCollector(g, "node_scrape_collector_success")) {
    EXPECT_TRUE(success == 0 || success == 1) << name;
    if (success == 0) out.insert(name);
  }
  return out;
}

std::set<std::string> Keys(const std::map<std::string, double>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// A source broken after the start: a file removed (gone for good), or a file
// replaced by a directory (there, but unreadable: the kernel's EISDIR stands
// for any read error). The collectors named report the failure, the others
// succeed; a source the host may simply lack is no failure.
TEST(ScrapeAccountTest, ABrokenSourceFailsOnlyItsCollectors) {
  enum Break { Remove, MakeDirectory };
  struct Case {
    std::string path;
    Break how;
    std::set<std::string> failing;
  };
  const Case cases[] = {
      {"proc/loadavg", Remove, {"loadavg"}},
      {"proc/meminfo", Remove, {"meminfo"}},
      {"proc/stat", Remove, {"cpu", "stat"}},
      {"proc/vmstat", Remove, {"vmstat"}},
      {"proc/buddyinfo", Remove, {"buddyinfo"}},
      {"proc/diskstats", Remove, {"diskstats"}},
      {"proc/net/dev", Remove, {"netdev"}},
      {"sys/kernel/mm/ksm/run", MakeDirectory, {"ksmd"}},
      {"sys/devices/system/cpu/cpu1/thermal_throttle/core_throttle_count", MakeDirectory, {"cpu"}},
      {"sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", MakeDirectory, {"cpufreq"}},
      {"sys/devices/system/node/node0/meminfo", MakeDirectory, {"meminfo_numa"}},
      {"sys/devices/system/cpu/vulnerabilities/meltdown", MakeDirectory, {"cpu_vulnerabilities"}},
      {"sys/devices/pci0000:00/0000:00:03.0/net/eth0/mtu", MakeDirectory, {"netclass"}},
      // What a host without KSM, or with a kernel too old to list
      // vulnerabilities, looks like.
      {"sys/kernel/mm/ksm", Remove, {}},
      {"sys/devices/system/cpu/vulnerabilities", Remove, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FixtureCopy tree;
    const auto registry = Enrolled(Everything(true, tree), tree.roots());
    const metrics::Gathered before = Gather(registry);
    EXPECT_EQ(Failing(before), std::set<std::string>{});
    ASSERT_TRUE(fs::exists(tree.Path(c.path)));
    fs::remove_all(tree.Path(c.path));
    if (c.how == MakeDirectory) fs::create_directory(tree.Path(c.path));
    const metrics::Gathered after = Gather(registry);
    EXPECT_EQ(Failing(after), c.failing);
    // Every collector still has both samples, its failure notwithstanding.
    EXPECT_EQ(Keys(ByCollector(after, "node_scrape_collector_duration_seconds")),
              Keys(ByCollector(before, "node_scrape_collector_duration_seconds")));
  }
}

// Every enabled collector but the account itself is timed, with a duration
// that is a real one, and what the collectors send is exactly what they send
// unaccounted.
TEST(ScrapeAccountTest, TimesEveryEnabledCollectorAndChangesNothingElse) {
  FixtureCopy tree;
  const metrics::Gathered plain = Gather(Enrolled(Everything(false, tree), tree.roots()));
  EXPECT_EQ(Family(plain, "node_scrape_collector_success"), nullptr);
  const metrics::Gathered g = Gather(Enrolled(Everything(true, tree), tree.roots()));

  std::set<std::string> enabled;
  const Selection selection = SelectCollectors(Everything(true, tree), tree.roots()).value();
  for (const std::string& name : selection.EnabledNames()) {
    if (name != "scrape") enabled.insert(name);
  }
  EXPECT_GE(enabled.size(), 15u);
  const std::map<std::string, double> durations =
      ByCollector(g, "node_scrape_collector_duration_seconds");
  EXPECT_EQ(Keys(durations), enabled);
  EXPECT_EQ(Keys(ByCollector(g, "node_scrape_collector_success")), enabled);
  for (const auto& [name, seconds] : durations) {
    EXPECT_GE(seconds, 0) << name;
    EXPECT_LT(seconds, 60) << name;
  }

  metrics::Gathered rest = Gather(Enrolled(Everything(true, tree), tree.roots()));
  std::erase_if(rest.families, [](const metrics::MetricFamily& f) {
    return f.name().starts_with("node_scrape_collector_");
  });
  // The process's own values and the free space of the real disk below the
  // scratch root move between two scrapes; their families do not.
  const auto stable = [](const metrics::Gathered& gathered) {
    std::string out;
    for (const metrics::MetricFamily& f : gathered.families) {
      if (f.name() == "node_uname_info") continue;
      if (f.name().starts_with("process_") || f.name().starts_with("node_filesystem_")) {
        out += f.name() + "\n";
        continue;
      }
      metrics::Gathered one;
      one.families.push_back(f);
      out += Render(one);
    }
    return out;
  };
  EXPECT_EQ(stable(rest), stable(plain));
}

// The account's sink stands between each collector and the scrape; the text
// files still see the families the collectors before them sent, and a file
// that names one is left out and fails the text files alone.
TEST(ScrapeAccountTest, TextFilesStillMeetTheFamiliesSentBeforeThem) {
  FixtureCopy tree;
  std::ofstream(tree.Path("textfile/clash.prom")) << "node_load1 5\n";
  const metrics::Gathered g = Gather(Enrolled(Everything(true, tree), tree.roots()));
  EXPECT_EQ(Failing(g), std::set<std::string>{"textfile"});
  const metrics::MetricFamily* load = Family(g, "node_load1");
  ASSERT_NE(load, nullptr);
  ASSERT_EQ(load->samples.size(), 1u);
  EXPECT_NE(load->samples[0].value(), 5);
  ASSERT_NE(Family(g, "job_ok"), nullptr);
  const metrics::MetricFamily* error = Family(g, "node_textfile_scrape_error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->samples.at(0).value(), 1);
}

// A collector that is on but could not be built (its mount point is not
// there) reports nothing but the account's failure; the rest go on.
TEST(ScrapeAccountTest, ACollectorThatCouldNotBeBuiltShowsAsFailed) {
  LogCapture log;
  FixtureCopy tree;
  procfs::Roots roots = tree.roots();
  roots.sys = tree.Path("no-sys");
  CollectorChoices choices = {{"scrape", {true, {}}}};
  const metrics::Gathered g = Gather(Enrolled(choices, roots));
  // The CPU time and frequency collectors need /sys at their start; the
  // vulnerabilities collector finds it missing at a scrape. The KSM and NUMA
  // collectors find only a host without their optional files.
  EXPECT_EQ(Failing(g), (std::set<std::string>{"cpu", "cpufreq", "cpu_vulnerabilities"}));
  const std::map<std::string, double> durations =
      ByCollector(g, "node_scrape_collector_duration_seconds");
  EXPECT_EQ(durations.at("cpu"), 0);
  EXPECT_EQ(durations.at("cpufreq"), 0);
  EXPECT_EQ(Keys(durations), (std::set<std::string>{"buddyinfo", "cpu", "cpu_vulnerabilities",
                                                    "cpufreq", "ksmd", "loadavg", "meminfo_numa",
                                                    "meminfo", "stat", "uname", "vmstat"}));
  EXPECT_EQ(Family(g, "node_cpu_seconds_total"), nullptr);
  EXPECT_NE(Family(g, "node_load1"), nullptr);
}

}  // namespace
}  // namespace korvane::collectors
