/*
 * Checks what enrolment puts into a registry and what a scrape then yields, with fixture or
 * scratch trees in place of the kernel's files. The types met in the registry show which
 * collectors were built and in what order, rendered families show what they send, and captured log
 * lines show what failed. The log capture is set up before collectors are built, because a
 * collector such as StatCollector takes its logger in its constructor.
 */
#include "collectors/register.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <typeinfo>

#include "collectors/buddyinfo.h"
#include "collectors/cpu.h"
#include "collectors/cpu_vulnerabilities.h"
#include "collectors/cpufreq.h"
#include "collectors/ksmd.h"
#include "collectors/loadavg.h"
#include "collectors/meminfo_numa.h"
#include "collectors/memory.h"
#include "collectors/stat.h"
#include "collectors/test_util.h"
#include "collectors/uname.h"
#include "collectors/vmstat.h"

namespace korvane::collectors {
namespace {

// Compares the exact dynamic type, in the registry's order. A type not listed here comes out as
// "?", so an unexpected collector breaks a test's comparison instead of being passed over.
std::vector<std::string> TypeNames(const metrics::Registry& r) {
  std::vector<std::string> out;
  for (const auto& m : r.GetMetrics()) {
    const metrics::Metric& ref = *m;
    const auto& t = typeid(ref);
    if (t == typeid(BuddyInfoCollector))
      out.push_back("BuddyInfo");
    else if (t == typeid(CPUCollector))
      out.push_back("CPU");
    else if (t == typeid(CPUVulnerabilitiesCollector))
      out.push_back("CPUVulnerabilities");
    else if (t == typeid(CPUFreqCollector))
      out.push_back("CPUFreq");
    else if (t == typeid(KSMDCollector))
      out.push_back("KSMD");
    else if (t == typeid(MeminfoNumaCollector))
      out.push_back("MeminfoNuma");
    else if (t == typeid(LoadAvgCollector))
      out.push_back("LoadAvg");
    else if (t == typeid(MemoryCollector))
      out.push_back("Memory");
    else if (t == typeid(StatCollector))
      out.push_back("Stat");
    else if (t == typeid(UnameCollector))
      out.push_back("Uname");
    else if (t == typeid(VMStatCollector))
      out.push_back("VMStat");
    else
      out.push_back("?");
  }
  return out;
}

// Everything but node_uname_info, which comes from the running kernel.
std::string RenderWithoutUname(metrics::Gathered g) {
  // g is the function's own copy, so the caller keeps the erased family; the golden test looks it
  // up after this call.
  std::erase_if(g.families,
                [](const metrics::MetricFamily& f) { return f.name() == "node_uname_info"; });
  return Render(g);
}

TEST(RegisterAllTest, EnrolsInOrder) {
  metrics::Registry r;
  LogCapture log;
  RegisterAll(r, FixtureRoots());
  EXPECT_EQ(TypeNames(r), (std::vector<std::string>{"BuddyInfo", "CPU", "CPUVulnerabilities",
                                                    "CPUFreq", "KSMD", "LoadAvg", "MeminfoNuma",
                                                    "Memory", "Stat", "Uname", "VMStat"}));
  EXPECT_TRUE(log.lines.empty());
}

TEST(RegisterAllTest, CollectorsThatCannotOpenTheirSourceAreLeftOut) {
  TempTree tree;
  tree.Write("file", "x");
  const std::string missing =
      R"(could not read "/nonexistent/proc": stat /nonexistent/proc: no such file or directory)";
  const std::string no_proc = ErrorLine("failed to open procfs", missing);
  // CPUCollector and CPUFreqCollector each log it.
  const std::string no_sys =
      ErrorLine("failed to open sysfs",
                "mount point " + Quote(tree.root() + "/file") + " is not a directory");
  struct Case {
    procfs::Roots roots;
    std::vector<std::string> enrolled;
    std::vector<std::string> log;
  };
  // One log line per collector left out. Without procfs the 11 defaults lose BuddyInfo, CPU,
  // Memory and Stat, so 7 are enrolled and 4 lines logged; without sysfs they lose CPU and
  // CPUFreq, which leaves 9 and 2 lines. LoadAvg and VMStat stay in without procfs, as building
  // them does not fail on it.
  const Case cases[] = {
      {{"/nonexistent/proc", tree.roots().sys},
       {"CPUVulnerabilities", "CPUFreq", "KSMD", "LoadAvg", "MeminfoNuma", "Uname", "VMStat"},
       {no_proc, no_proc, no_proc, no_proc}},
      {{tree.roots().proc, tree.root() + "/file"},
       {"BuddyInfo", "CPUVulnerabilities", "KSMD", "LoadAvg", "MeminfoNuma", "Memory", "Stat",
        "Uname", "VMStat"},
       {no_sys, no_sys}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roots.proc + " " + c.roots.sys);
    metrics::Registry r;
    LogCapture log;
    RegisterAll(r, c.roots);
    EXPECT_EQ(TypeNames(r), c.enrolled);
    // Compared before the scrape below, so that only lines logged while building count.
    EXPECT_EQ(log.lines, c.log);
    // The collectors that are there still serve a scrape.
    metrics::ExpositionRegistry expo;
    // The registry lives on the stack, so the shared pointer gets a deleter that does nothing.
    // expo is declared after r and is destroyed first, so the pointer does not outlive what it
    // points to.
    expo.Register(std::shared_ptr<const metrics::Metric>(&r, [](const metrics::Metric*) {}));
    EXPECT_FALSE(expo.Gather().error);
  }
}

TEST(RegisterAllTest, FixtureScrapeMatchesGolden) {
  LogCapture log;
  auto g = GatherAll(FixtureRoots());
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());
  const std::string golden_path =
      std::string(KORVANE_SOURCE_DIR) + "/testdata/golden/proc_collectors.txt";
  const std::string got = RenderWithoutUname(g);
  // In update mode the fresh text is written before the comparison, which then reads back what was
  // just written. The temporary stream is closed at the end of its statement, so the file is
  // complete by then.
  if (std::getenv("KORVANE_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(golden_path).parent_path());
    std::ofstream(golden_path, std::ios::binary) << got;
  }
  EXPECT_EQ(got, ReadText(golden_path))
      << "golden: " << golden_path << " (KORVANE_UPDATE_GOLDEN=1 rewrites it)";
  auto uname = std::find_if(g.families.begin(), g.families.end(),
                            [](const auto& f) { return f.name() == "node_uname_info"; });
  ASSERT_NE(uname, g.families.end());
  EXPECT_EQ(uname->samples.size(), 1u);
}

TEST(RegisterAllTest, MalformedFilesCostOnlyTheirOwnSamples) {
  TempTree tree;
  for (const char* f : {"meminfo", "vmstat", "buddyinfo", "loadavg"}) {
    tree.Write(std::string("proc/") + f, ReadText(FixtureRoots().proc + "/" + f));
  }
  // The softirq line ends after its second number, which makes the reading of the whole file fail,
  // so the values on the cpu0 line are lost with it.
  tree.Write("proc/stat", "cpu0 1 2 3\nsoftirq 1 2\n");
  LogCapture log;
  auto g = GatherAll(tree.roots());
  ASSERT_FALSE(g.error) << g.error->message;
  std::vector<std::string> names;
  for (const auto& f : g.families) names.push_back(f.name());
  // Neither /proc/stat collector sends anything; every other family is there.
  for (const auto& n : names) {
    EXPECT_FALSE(n.starts_with("node_cpu") || n == "node_intr_total" ||
                 n.starts_with("node_softirqs"))
        << n;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "node_memory_MemTotal_bytes"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "node_load1"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "node_buddyinfo_blocks"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "node_vmstat_pgfault"), names.end());
  const std::string err =
      R"(Error Parsing File: couldn't parse "softirq 1 2" (softirq): unexpected EOF)";
  // Two lines, in enrolment order, CPU before Stat. A hand-off can carry only a successful
  // reading, so after the CPU collector's failure StatCollector reads the file itself, meets the
  // same error and logs it under its own message.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                ErrorLine("Error updating CPU statistics", "failed to get CPU stats: " + err),
                ErrorLine("Error getting system statistics", err)}));
}

// The collectors the choices select over the fixture trees, enrolled.
std::shared_ptr<metrics::Registry> Enrolled(const CollectorChoices& choices) {
  auto registry = std::make_shared<metrics::Registry>();
  const Result<Selection> selection = SelectCollectors(choices, FixtureRoots());
  EXPECT_TRUE(selection) << selection.error().text();
  if (selection) selection->Enrol(*registry);
  return registry;
}

// One scrape of the registry as a rendered block per family
// (node_uname_info left out).
std::map<std::string, std::string> Families(std::shared_ptr<metrics::Registry> registry) {
  metrics::ExpositionRegistry expo;
  expo.Register(std::move(registry));
  metrics::Gathered g = expo.Gather();
  EXPECT_FALSE(g.error) << g.error->message;
  std::map<std::string, std::string> blocks;
  for (metrics::MetricFamily& f : g.families) {
    if (f.name() == "node_uname_info") continue;
    metrics::Gathered one;
    one.families.push_back(std::move(f));
    // f has been moved from, so the key is taken from the family's new place.
    blocks[one.families.front().name()] = Render(one);
  }
  return blocks;
}

// Each name switches its own collector: on alone it sends its families
// unchanged, and off it costs those only. The two /proc/stat collectors
// share one reading when both are on; either one alone reads the file
// itself.
TEST(SelectCollectorsTest, EachNameSwitchesItsOwnCollector) {
  LogCapture log;
  const std::map<std::string, std::string> all = Families(Enrolled({}));
  // Guards against comparing near-empty scrapes, which would agree with each other and prove
  // nothing.
  ASSERT_GT(all.size(), 20u);
  const std::pair<std::string, std::string> names[] = {
      {"buddyinfo", "BuddyInfo"},
      {"cpu", "CPU"},
      {"cpu_vulnerabilities", "CPUVulnerabilities"},
      {"cpufreq", "CPUFreq"},
      {"ksmd", "KSMD"},
      {"loadavg", "LoadAvg"},
      {"meminfo_numa", "MeminfoNuma"},
      {"meminfo", "Memory"},
      {"stat", "Stat"},
      {"uname", "Uname"},
      {"vmstat", "VMStat"}};
  CollectorChoices none;
  // All 11 defaults are switched off by name, so switching one on in a copy leaves that one alone;
  // collectors off by default stay off.
  for (const auto& [name, type] : names) none[name].enabled = false;
  for (const auto& [name, type] : names) {
    SCOPED_TRACE(name);
    CollectorChoices only = none;
    only[name].enabled = true;
    const std::shared_ptr<metrics::Registry> alone = Enrolled(only);
    EXPECT_EQ(TypeNames(*alone), std::vector<std::string>{type});
    const std::map<std::string, std::string> own = Families(alone);
    std::map<std::string, std::string> both = Families(Enrolled({{name, {false, {}}}}));
    // What the collector sends alone and what is sent with it off must not overlap, and together
    // must equal the default scrape block for block. For stat, node_intr_total has to be missing
    // from both and is put back from own. A family that is lost, or changed by running alone,
    // breaks the final comparison. Families drops node_uname_info, so only the type check above
    // covers it.
    for (const auto& [family, block] : own) {
      EXPECT_FALSE(both.count(family)) << family << " sent with " << name << " off";
      both[family] = block;
    }
    EXPECT_EQ(both, all);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(SelectCollectorsTest, EnrolsWhatIsOnInTheFixedOrder) {
  LogCapture log;
  // Two of the 11 defaults are off, which leaves 9. Naming vmstat, already on, neither adds it
  // twice nor moves it: it stays last, after stat.
  const Result<Selection> s = SelectCollectors(
      {{"buddyinfo", {false, {}}}, {"uname", {false, {}}}, {"vmstat", {true, {}}}}, FixtureRoots());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->EnabledNames(),
            (std::vector<std::string>{"cpu", "cpu_vulnerabilities", "cpufreq", "ksmd", "loadavg",
                                      "meminfo_numa", "meminfo", "stat", "vmstat"}));
  metrics::Registry r;
  s->Enrol(r);
  EXPECT_EQ(TypeNames(r),
            (std::vector<std::string>{"CPU", "CPUVulnerabilities", "CPUFreq", "KSMD", "LoadAvg",
                                      "MeminfoNuma", "Memory", "Stat", "VMStat"}));
}

}  // namespace
}  // namespace korvane::collectors
