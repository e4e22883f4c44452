// Whole scrapes of every enrolled collector over the /sys fixture tree: the
// /sys families checked against a golden file, and trees of broken files that
// must cost only their own samples.
#include <gtest/gtest.h>

#include <cstdlib>

#include "collectors/register.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

bool FromSys(std::string_view name) {
  return name.starts_with("node_cpu_") && name != "node_cpu_seconds_total" &&
         name != "node_cpu_guest_seconds_total";
}

bool IsSysFamily(const metrics::MetricFamily& f) {
  return FromSys(f.name()) || f.name().starts_with("node_ksmd_") ||
         f.name().starts_with("node_memory_numa_");
}

TEST(SysScrapeTest, FixtureScrapeMatchesGolden) {
  LogCapture log;
  auto g = GatherAll(SysHost());
  ASSERT_FALSE(g.error) << g.error->message;
  EXPECT_TRUE(log.lines.empty());
  std::erase_if(g.families, [](const metrics::MetricFamily& f) { return !IsSysFamily(f); });
  const std::string got = Render(g);
  const std::string golden_path =
      std::string(KORVANE_SOURCE_DIR) + "/testdata/golden/sys_collectors.txt";
  if (std::getenv("KORVANE_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << got;
  EXPECT_EQ(got, ReadText(golden_path))
      << "golden: " << golden_path << " (KORVANE_UPDATE_GOLDEN=1 rewrites it)";
}

// Every /sys file of the fixture replaced by garbage, emptied, or cut short:
// the scrape still succeeds, the /proc families are all there, and only the
// collectors' own error lines appear.
TEST(SysScrapeTest, BrokenFilesNeverFailTheScrape) {
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"garbage", "\xff\xfe garbage (x) :: -1 0x10 \n\n 1 2 3 4 5 6\n"},
      {"empty", ""},
      {"huge number", "99999999999999999999999\n"},
      {"negative", "-5\n"},
  };
  const std::string fixture = SysHost().sys;
  for (const auto& [name, content] : contents) {
    SCOPED_TRACE(name);
    TempTree t;
    std::filesystem::copy(fixture, t.roots().sys, std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.roots().sys)) {
      if (e.is_regular_file())
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << content;
    }
    procfs::Roots roots = t.roots();
    roots.proc = FixtureRoots().proc;
    LogCapture log;
    std::vector<std::string> refused;
    auto g = GatherAll(roots, [&refused](const Error& e) { refused.push_back(e.text()); });
    ASSERT_FALSE(g.error) << g.error->message;
    size_t proc_families = 0;
    for (const auto& f : g.families)
      proc_families += f.name() == "node_cpu_seconds_total" || f.name() == "node_load1";
    EXPECT_EQ(proc_families, 2u);
    // Visible lines: the isolated list read at start. Label values that are
    // not UTF-8 (the vulnerability texts) leave out their sample.
    for (const auto& l : log.lines) {
      EXPECT_TRUE(l.starts_with("ERROR Unable to get isolated cpus")) << l;
    }
    for (const auto& e : refused) EXPECT_TRUE(e.starts_with("label value")) << e;
  }
}

}  // namespace
}  // namespace korvane::collectors
