/*
 * Feeds the collector a full fixture tree, then a tree with bad and absent files and a root that
 * does not exist, and compares the samples, each as one text line, with a list in the order of
 * Collect's file table. A log capture in each test checks that skipped files leave no visible
 * line.
 */
#include "collectors/ksmd.h"

#include <gtest/gtest.h>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Metric and file are separate arguments because the help text quotes the file's name even where
// the metric is renamed: sleep_millisecs gives node_ksmd_sleep_seconds, its 20 ms divided by 1000
// to 0.02.
std::string Line(std::string_view metric, std::string_view file, std::string_view value,
                 std::string_view kind) {
  return fmt::format("node_ksmd_{} {} {} \"ksmd '{}' file.\"", metric, value, kind, file);
}

TEST(KSMDCollectorTest, FixtureSamples) {
  LogCapture log;
  auto c = NewKSMDCollector({"", std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-host"});
  // max_page_sharing is not one of the nine files.
  EXPECT_EQ(CollectLines(*c), (std::vector<std::string>{
                                  Line("full_scans_total", "full_scans", "5", "counter"),
                                  Line("merge_across_nodes", "merge_across_nodes", "1", "gauge"),
                                  Line("pages_shared", "pages_shared", "12", "gauge"),
                                  Line("pages_sharing", "pages_sharing", "40", "gauge"),
                                  Line("pages_to_scan", "pages_to_scan", "100", "gauge"),
                                  Line("pages_unshared", "pages_unshared", "7", "gauge"),
                                  Line("pages_volatile", "pages_volatile", "3", "gauge"),
                                  Line("run", "run", "1", "gauge"),
                                  Line("sleep_seconds", "sleep_millisecs", "0.02", "gauge"),
                              }));
  EXPECT_TRUE(log.lines.empty());
}

TEST(KSMDCollectorTest, EachFileStandsAlone) {
  TempTree t;
  const std::string d = "sys/kernel/mm/ksm/";
  // The minus sign makes sleep_millisecs unreadable as an unsigned number, so no sleep_seconds
  // sample may appear.
  t.Write(d + "full_scans", "5\n").Write(d + "run", "1\n").Write(d + "sleep_millisecs", "-20\n");
  // Neither parses: the number is decimal only, and twenty nines exceed the 64-bit maximum of
  // 18446744073709551615. The four files not written are skipped as ENOENT.
  t.Write(d + "pages_shared", "0x10\n").Write(d + "pages_sharing", "99999999999999999999\n");
  LogCapture log;
  auto c = NewKSMDCollector(t.roots());
  EXPECT_EQ(CollectLines(*c),
            (std::vector<std::string>{Line("full_scans_total", "full_scans", "5", "counter"),
                                      Line("run", "run", "1", "gauge")}));
  EXPECT_TRUE(log.lines.empty());  // every failure is a debug line

  // No ksm directory at all: nothing, and still no visible log line.
  auto none = NewKSMDCollector({"", "/nonexistent/sys"});
  EXPECT_TRUE(CollectLines(*none).empty());
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace korvane::collectors
