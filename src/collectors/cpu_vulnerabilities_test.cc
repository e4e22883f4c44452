/*
 * Compares the complete output of the vulnerability collector with a fixture tree, then checks
 * that a bad /sys or a single unreadable entry leaves the scrape empty. The last part mends the
 * tree and scrapes the same collector again, which works only because nothing is kept from the
 * failed attempt.
 */
#include "collectors/cpu_vulnerabilities.h"

#include <gtest/gtest.h>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Must equal the collector's help text to the letter, including the missing full stop.
constexpr std::string_view kHelp =
    "Details of each CPU vulnerability reported by sysfs. The value of the series is an int "
    "encoded state of the "
    "vulnerability. The same state is stored as a string in the label";

// Labels are printed in name order, so mitigation comes before state here although the collector
// lists them the other way round.
std::string Info(std::string_view codename, std::string_view mitigation, std::string_view state) {
  return fmt::format(
      "node_cpu_vulnerabilities_info{{codename=\"{}\",mitigation=\"{}\",state=\"{}\"}} 1 gauge "
      "\"{}\"",
      codename, mitigation, state, kHelp);
}

TEST(CPUVulnerabilitiesCollectorTest, OneInfoSamplePerFile) {
  LogCapture log;
  auto c =
      NewCPUVulnerabilitiesCollector({"", std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-host"});
  // Samples are expected in the order of their codenames, and an entry without details has an
  // empty mitigation label.
  EXPECT_EQ(
      CollectLines(*c),
      (std::vector<std::string>{
          Info("itlb_multihit", "", "not affected"),
          Info("l1tf", "Processor vulnerable", "unknown"),
          Info("mds", "Clear CPU buffers attempted, no microcode; SMT vulnerable", "vulnerable"),
          Info("meltdown", "PTI", "mitigation"),
          Info("retbleed", "", "not affected"),
          Info("spec_rstack_overflow", "No microcode", "vulnerable"),
          Info("spec_store_bypass", "", "vulnerable"),
          Info("spectre_v1", "usercopy/swapgs barriers and __user pointer sanitization",
               "mitigation"),
          Info("srbds", "No mitigations", "unknown"),
          Info("tsx_async_abort", "", "unknown"),
      }));
  EXPECT_TRUE(log.lines.empty());
}

// Each problem costs this scrape's samples and is logged at debug level only.
TEST(CPUVulnerabilitiesCollectorTest, ProblemsSendNothing) {
  TempTree t;
  t.Write("file", "x");
  const std::string dir = t.roots().sys + "/devices/system/cpu/vulnerabilities";
  struct Case {
    std::string name;
    std::string sys;
  };
  const Case cases[] = {
      {"sys missing", "/nonexistent/sys"},
      {"sys not a directory", t.root() + "/file"},
      {"no vulnerabilities directory", t.roots().sys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Building works for all of these roots; the problem is met only when CollectLines scrapes.
    auto col = NewCPUVulnerabilitiesCollector({"", c.sys});
    EXPECT_TRUE(CollectLines(*col).empty());
    EXPECT_TRUE(log.lines.empty());
  }

  // One unreadable entry costs every sample of the scrape; the next scrape
  // reads afresh.
  t.Write("sys/devices/system/cpu/vulnerabilities/meltdown", "Mitigation: PTI\n");
  // A directory where a file is expected makes the read of this one entry fail, while meltdown
  // beside it stays readable.
  std::filesystem::create_directories(dir + "/broken");
  auto col = NewCPUVulnerabilitiesCollector(t.roots());
  LogCapture log;
  EXPECT_TRUE(CollectLines(*col).empty());
  EXPECT_TRUE(log.lines.empty());
  std::filesystem::remove(dir + "/broken");
  EXPECT_EQ(CollectLines(*col), std::vector<std::string>{Info("meltdown", "PTI", "mitigation")});
}

}  // namespace
}  // namespace korvane::collectors
