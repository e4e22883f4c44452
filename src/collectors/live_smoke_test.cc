// The one test that reads the live /proc: it gathers every collector of this
// package from the running kernel and compares the samples with the kernel
// files read just before and just after, parsed independently here.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <sstream>

#include "collectors/register.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// "key value..." files into key -> numbers.
std::map<std::string, std::vector<double>> KeyedNumbers(const std::string& path) {
  // "cpu0 10 20" becomes out["cpu0"] = {10, 20}. The key is the first word as it stands, so
  // meminfo keys keep their colon ("MemTotal:").
  std::map<std::string, std::vector<double>> out;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    // Reading stops at the first word that is no number, which drops the "kB" of meminfo. A key
    // without numbers gets no entry, so at() on it throws and fails the test.
    double v;
    while (ls >> v) out[key].push_back(v);
  }
  return out;
}

// Numbers stay in the kernel's units (ticks, kB); the checks convert them before comparing.
struct Snapshot {
  std::map<std::string, std::vector<double>> stat, meminfo, vmstat, loadavg;
};

Snapshot Take() {
  Snapshot s{
      KeyedNumbers("/proc/stat"), KeyedNumbers("/proc/meminfo"), KeyedNumbers("/proc/vmstat"), {}};
  // This line has no key: KeyedNumbers would take the first average for one. The three averages
  // are stored under "load" and the fields after them are left unread.
  std::istringstream in(ReadText("/proc/loadavg"));
  double v;
  for (int i = 0; i < 3 && in >> v; ++i) s.loadavg["load"].push_back(v);
  return s;
}

// A counter must lie between the readings taken before and after the gather.
void ExpectBetween(double v, double before, double after, const std::string& what) {
  // Both ends are inclusive, since a counter that did not move reads the same all three times.
  EXPECT_LE(before, v) << what;
  EXPECT_LE(v, after) << what;
}

TEST(LiveProcSmokeTest, AgreesWithKernelFilesReadAtTheSameMoment) {
  auto registry = std::make_shared<metrics::Registry>();
  // In place before RegisterAll, so that a line logged while the collectors are built counts too.
  LogCapture log;
  RegisterAll(*registry, procfs::Roots{});
  metrics::ExpositionRegistry expo;
  expo.Register(registry);

  // The gather must stay between the two readings: the bounds below hold only because these
  // counters never fall from one reading to the next.
  const Snapshot before = Take();
  const metrics::Gathered g = expo.Gather();
  const Snapshot after = Take();
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());

  for (std::string_view name :
       {"node_cpu_seconds_total", "node_cpu_guest_seconds_total", "node_memory_MemTotal_bytes",
        "node_load1", "node_load5", "node_load15", "node_intr_total", "node_context_switches_total",
        "node_forks_total", "node_boot_time_seconds", "node_procs_running", "node_procs_blocked",
        "node_softirqs_total", "node_uname_info", "node_buddyinfo_blocks", "node_vmstat_pgfault",
        "node_vmstat_pgpgin"}) {
    EXPECT_NE(Family(g, name), nullptr) << name;
  }

  // CPU times: the kernel counts in ticks of 1/100 s.
  static const std::map<std::string, size_t> kColumn = {
      {"user", 0},   {"nice", 1}, {"system", 2},  {"idle", 3},
      {"iowait", 4}, {"irq", 5},  {"softirq", 6}, {"steal", 7}};
  const auto* cpu = Family(g, "node_cpu_seconds_total");
  ASSERT_NE(cpu, nullptr);
  size_t cpus = 0;
  // Counts the per-CPU lines and leaves out the "cpu" line, which is their sum. With cpu, cpu0 and
  // cpu1 this gives 2, so 16 samples are expected, one per CPU and mode.
  for (const auto& [key, v] : before.stat) cpus += key.starts_with("cpu") && key != "cpu";
  EXPECT_EQ(cpu->samples.size(), cpus * 8);
  for (const auto& s : cpu->samples) {
    const std::string key = "cpu" + Label(s, "cpu");
    // at() throws for a mode outside the table, so an unexpected mode fails the test. For "system"
    // the column is 2, and 250 ticks there are 2.5 s.
    const size_t col = kColumn.at(Label(s, "mode"));
    ExpectBetween(s.value(), before.stat.at(key)[col] / 100, after.stat.at(key)[col] / 100,
                  key + " " + Label(s, "mode"));
  }

  // Only the first number of each line is compared; on the intr line that is the total, with the
  // single interrupts' counts after it.
  const std::pair<std::string_view, std::string> stat_counters[] = {
      {"node_intr_total", "intr"},
      {"node_context_switches_total", "ctxt"},
      {"node_forks_total", "processes"}};
  for (const auto& [metric, key] : stat_counters) {
    ExpectBetween(Family(g, metric)->samples.at(0).value(), before.stat.at(key)[0],
                  after.stat.at(key)[0], key);
  }
  EXPECT_EQ(Family(g, "node_boot_time_seconds")->samples.at(0).value(), before.stat.at("btime")[0]);
  // In the column order of the softirq line, whose first number is the total. Hence the i + 1
  // below: "timer" is at index 1 here and at number 2 there.
  const std::vector<std::string> vectors = {"hi",           "timer",   "net_tx", "net_rx",  "block",
                                            "block_iopoll", "tasklet", "sched",  "hrtimer", "rcu"};
  for (const auto& s : Family(g, "node_softirqs_total")->samples) {
    const size_t i = static_cast<size_t>(
        std::find(vectors.begin(), vectors.end(), Label(s, "vector")) - vectors.begin());
    ExpectBetween(s.value(), before.stat.at("softirq")[i + 1], after.stat.at("softirq")[i + 1],
                  Label(s, "vector"));
  }

  // Memory moves while other processes run: allow 64 MiB beyond the change
  // seen between the two readings.
  EXPECT_EQ(Family(g, "node_memory_MemTotal_bytes")->samples.at(0).value(),
            before.meminfo.at("MemTotal:")[0] * 1024);
  // These can move either way, so the distance from the first reading is bounded instead. If a
  // field goes from 1000 MiB to 990 MiB, the sample may differ from 1000 MiB by up to 74 MiB.
  for (const char* field : {"MemFree", "Cached", "Active"}) {
    const auto* f = Family(g, std::string("node_memory_") + field + "_bytes");
    ASSERT_NE(f, nullptr) << field;
    const double b = before.meminfo.at(std::string(field) + ":")[0] * 1024;
    const double a = after.meminfo.at(std::string(field) + ":")[0] * 1024;
    EXPECT_NEAR(f->samples.at(0).value(), b, std::abs(a - b) + 64.0 * 1024 * 1024) << field;
  }

  // Event counts that only grow, compared without any scaling.
  for (const char* name : {"pgfault", "pgpgin", "pgpgout", "pgmajfault"}) {
    const auto* f = Family(g, std::string("node_vmstat_") + name);
    ASSERT_NE(f, nullptr) << name;
    ExpectBetween(f->samples.at(0).value(), before.vmstat.at(name)[0], after.vmstat.at(name)[0],
                  name);
  }

  const char* loads[] = {"node_load1", "node_load5", "node_load15"};
  // A load average can fall as well as rise, so the smaller reading is the lower bound whichever
  // came first: 0.50 before and 0.46 after allow 0.46 to 0.50.
  for (size_t i = 0; i < 3; ++i) {
    const double v = Family(g, loads[i])->samples.at(0).value();
    EXPECT_GE(v, std::min(before.loadavg.at("load")[i], after.loadavg.at("load")[i])) << loads[i];
    EXPECT_LE(v, std::max(before.loadavg.at("load")[i], after.loadavg.at("load")[i])) << loads[i];
  }

  // Asks the kernel by system call, apart from the collector's own result. The assert stops the
  // test before an unfilled struct could be compared.
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const auto& uname = Family(g, "node_uname_info")->samples.at(0);
  EXPECT_EQ(Label(uname, "nodename"), u.nodename);
  EXPECT_EQ(Label(uname, "release"), u.release);
}

}  // namespace
}  // namespace korvane::collectors
