// The one test of the /sys collectors against this machine's live /sys: it
// gathers every collector from the running kernel and compares the /sys
// families with the files, read here independently. Families this machine
// cannot show (no cpufreq or thermal files on a VM) are proven by the fixture
// tests instead.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "collectors/register.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

double FileNumber(const std::string& path) { return std::stod(ReadText(path)); }

// "Node 0 MemTotal: 123 kB" and "numa_hit 5" lines into key -> number.
std::map<std::string, double> NodeFile(const std::string& path, size_t key_field) {
  std::map<std::string, double> out;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.size() > key_field + 1) out[f[key_field]] = std::stod(f[key_field + 1]);
  }
  return out;
}

TEST(LiveSysSmokeTest, AgreesWithThisMachinesSys) {
  const std::string cpu_dir = "/sys/devices/system/cpu";
  std::vector<std::string> cpus;
  for (const auto& e : fs::directory_iterator(cpu_dir)) {
    const std::string n = e.path().filename();
    if (n.size() > 3 && n.starts_with("cpu") && std::isdigit(static_cast<unsigned char>(n[3])))
      cpus.push_back(n);
  }
  ASSERT_FALSE(cpus.empty());
  const std::string node0 = "/sys/devices/system/node/node0";
  const std::string ksm = "/sys/kernel/mm/ksm";
  const auto numastat_before = NodeFile(node0 + "/numastat", 0);
  const double full_scans_before = fs::exists(ksm) ? FileNumber(ksm + "/full_scans") : 0;

  auto registry = std::make_shared<metrics::Registry>();
  LogCapture log;
  RegisterAll(*registry, procfs::Roots{});
  metrics::ExpositionRegistry expo;
  expo.Register(registry);
  const metrics::Gathered g = expo.Gather();
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());

  // Online state: one sample per CPU directory, cpu0 always 1, others 0 only
  // for "0\n".
  const auto* online = Family(g, "node_cpu_online");
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->samples.size(), cpus.size());
  for (const auto& s : online->samples) {
    const std::string dir = cpu_dir + "/cpu" + Label(s, "cpu");
    const bool off =
        Label(s, "cpu") != "0" && fs::exists(dir + "/online") && ReadText(dir + "/online") == "0\n";
    EXPECT_EQ(s.value(), off ? 0 : 1) << dir;
  }

  // Isolation: present when the isolated file is.
  if (fs::exists(cpu_dir + "/isolated")) {
    const auto* isolated = Family(g, "node_cpu_isolated");
    ASSERT_NE(isolated, nullptr);
    EXPECT_EQ(isolated->samples.size(), cpus.size());
    if (ReadText(cpu_dir + "/isolated") == "\n") {
      for (const auto& s : isolated->samples) EXPECT_EQ(s.value(), 0) << Label(s, "cpu");
    }
  }

  // Throttling and frequencies only where the machine has the files.
  if (!fs::exists(cpu_dir + "/cpu0/thermal_throttle")) {
    EXPECT_EQ(Family(g, "node_cpu_core_throttles_total"), nullptr);
  }
  if (!fs::exists(cpu_dir + "/cpu0/cpufreq")) {
    EXPECT_EQ(Family(g, "node_cpu_scaling_frequency_hertz"), nullptr);
  }

  // Vulnerabilities: one sample per file, its text behind the labels.
  if (fs::exists(cpu_dir + "/vulnerabilities")) {
    const auto* vuln = Family(g, "node_cpu_vulnerabilities_info");
    ASSERT_NE(vuln, nullptr);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(cpu_dir + "/vulnerabilities"))
      files.insert(e.path().filename());
    std::set<std::string> seen;
    for (const auto& s : vuln->samples) {
      const std::string code = Label(s, "codename");
      seen.insert(code);
      const std::string text = ReadText(cpu_dir + "/vulnerabilities/" + code);
      const std::string state = Label(s, "state");
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (state != "unknown") {
        EXPECT_TRUE(lower.starts_with(state)) << code << ": " << text;
      }
      EXPECT_NE(text.find(Label(s, "mitigation")), std::string::npos) << code;
      EXPECT_EQ(s.value(), 1);
    }
    EXPECT_EQ(seen, files);
  }

  // NUMA: node 0's fixed size, and counters between the readings before and
  // after the gather.
  if (fs::exists(node0 + "/meminfo")) {
    const auto meminfo = NodeFile(node0 + "/meminfo", 2);
    const auto* total = Family(g, "node_memory_numa_MemTotal");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->samples.at(0).value(), meminfo.at("MemTotal:") * 1024);
    EXPECT_EQ(Label(total->samples.at(0), "node"), "0");
    const auto numastat_after = NodeFile(node0 + "/numastat", 0);
    for (const auto& [key, before] : numastat_before) {
      const auto* f = Family(g, "node_memory_numa_" + key + "_total");
      ASSERT_NE(f, nullptr) << key;
      EXPECT_LE(before, f->samples.at(0).value()) << key;
      EXPECT_LE(f->samples.at(0).value(), numastat_after.at(key)) << key;
    }
  }

  // Same-page merging: the settings as written, the scan count in between.
  if (fs::exists(ksm)) {
    EXPECT_EQ(Family(g, "node_ksmd_run")->samples.at(0).value(), FileNumber(ksm + "/run"));
    EXPECT_EQ(Family(g, "node_ksmd_pages_to_scan")->samples.at(0).value(),
              FileNumber(ksm + "/pages_to_scan"));
    EXPECT_EQ(Family(g, "node_ksmd_sleep_seconds")->samples.at(0).value(),
              FileNumber(ksm + "/sleep_millisecs") / 1000);
    const double scans = Family(g, "node_ksmd_full_scans_total")->samples.at(0).value();
    EXPECT_LE(full_scans_before, scans);
    EXPECT_LE(scans, FileNumber(ksm + "/full_scans"));
  }
}

}  // namespace
}  // namespace korvane::collectors
