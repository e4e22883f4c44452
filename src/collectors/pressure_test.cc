/*
 * Runs PressureCollector over a fixture tree and over small trees written for each case, and
 * checks what it sends, how many failures it reports and what it logs. Pressure builds the
 * collector on a given proc folder, and a RecordingSink takes the samples and failure count of a
 * direct Collect. A LogCapture is set up before the collector is built, so that lines logged while
 * building count too.
 */
#include "collectors/pressure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

namespace fs = std::filesystem;

// Only the proc root matters here, since the pressure files lie under it.
std::shared_ptr<const metrics::Metric> Pressure(const std::string& proc) {
  return NewPressureCollector({proc, "/sys"});
}

// A set drops order and repeats, so a family sent twice would look the same as one sent once.
std::set<std::string> Names(const std::vector<metrics::Sample>& samples) {
  std::set<std::string> names;
  for (const auto& s : samples) names.insert(s.name());
  return names;
}

// Every resource with its lines, full lines of 0 included (cpu's full line
// is not sent).
TEST(PressureCollectorTest, FixtureMatchesGolden) {
  LogCapture log;
  const auto c = Pressure(DiskNetRoots().proc);
  const auto g = GatherOne(c);
  ASSERT_FALSE(g.error) << g.error->message;
  ExpectGolden(Render(g), "golden-disknet/pressure.txt");
  // A second Collect, straight into a sink, gives the failure count; the empty log then covers
  // both runs.
  RecordingSink sink;
  c->Collect(sink);
  EXPECT_EQ(sink.failures, 0);
  EXPECT_TRUE(log.lines.empty());
}

// Kernels differ in the files and lines they have; what one lacks is left
// out without a word and is no failure.
TEST(PressureCollectorTest, WhatTheKernelLacksIsLeftOutQuietly) {
  const std::string some = "some avg10=0.00 avg60=0.00 avg300=0.00 total=1000000\n";
  const std::string both = some + "full avg10=0.00 avg60=0.00 avg300=0.00 total=500000\n";
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> files;
    std::set<std::string> want;
  };
  // The first two cases differ only in cpu's full line and want the same names: that line is
  // neither sent when present nor missed when absent. None of the cases has an irq file.
  const Case cases[] = {
      {"before irq pressure",
       {{"cpu", both}, {"memory", both}, {"io", both}},
       {"node_pressure_cpu_waiting_seconds_total", "node_pressure_memory_waiting_seconds_total",
        "node_pressure_memory_stalled_seconds_total", "node_pressure_io_waiting_seconds_total",
        "node_pressure_io_stalled_seconds_total"}},
      {"cpu without its full line (before Linux 5.13)",
       {{"cpu", some}, {"memory", both}, {"io", both}},
       {"node_pressure_cpu_waiting_seconds_total", "node_pressure_memory_waiting_seconds_total",
        "node_pressure_memory_stalled_seconds_total", "node_pressure_io_waiting_seconds_total",
        "node_pressure_io_stalled_seconds_total"}},
      {"no pressure folder", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so that no file of the case before is left; with no files listed,
    // no pressure folder is written.
    TempTree t;
    for (const auto& [file, text] : c.files) t.Write("proc/pressure/" + file, text);
    LogCapture log;
    const auto collector = Pressure(t.roots().proc);
    // The same collector runs twice because it keeps a flag between scrapes once absence has been
    // noted; the second run must give the same result.
    for (int scrape = 0; scrape < 2; ++scrape) {
      RecordingSink sink;
      collector->Collect(sink);
      EXPECT_EQ(Names(sink.samples), c.want);
      EXPECT_EQ(sink.failures, 0);
    }
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(PressureCollectorTest, AbsentOnlyForMissingOrUnsupported) {
  for (int err_no : {ENOENT, EOPNOTSUPP}) EXPECT_TRUE(PressureAbsent(err_no)) << err_no;
  // These must stay failures: a file that exists but is refused or broken would otherwise pass for
  // a kernel without pressure information.
  for (int err_no : {EACCES, EISDIR, EIO, EINVAL}) EXPECT_FALSE(PressureAbsent(err_no)) << err_no;
}

// A file that cannot be read or parsed, or lacks a line that is sent, costs
// that resource's samples, is logged and counts as a failure; the others are
// still sent.
TEST(PressureCollectorTest, FailuresAreLoggedAndCostOnlyTheirResource) {
  // Three resources fail in three ways: cpu lacks its some line, memory is a directory and io has
  // a total that is no number. Only irq is good, with a full line alone.
  TempTree t;
  const std::string dir = t.roots().proc + "/pressure/";
  t.Write("proc/pressure/cpu", "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n")
      .Write("proc/pressure/io", "some avg10=0.00 avg60=0.00 avg300=0.00 total=x\n")
      .Write("proc/pressure/irq", "full avg10=0.00 avg60=0.00 avg300=0.00 total=2500000\n");
  fs::create_directories(dir + "memory");
  LogCapture log;
  RecordingSink sink;
  Pressure(t.roots().proc)->Collect(sink);
  // The kernel counts total in microseconds, so 2500000 becomes 2.5 seconds.
  EXPECT_EQ(Lines(sink.samples),
            (std::vector<std::string>{
                "node_pressure_irq_stalled_seconds_total 2.5 counter \"Total time in seconds that "
                "no process could run because the CPUs were handling interrupts.\""}));
  EXPECT_EQ(sink.failures, 3);
  auto line = [](std::string_view resource, const std::string& error) {
    return fmt::format("ERROR Error reading pressure stall information resource={} error={}",
                       resource, Quote(error));
  };
  // Comparing the whole list also fixes the order, cpu, memory, io, and shows that irq logs
  // nothing.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                line("cpu", dir + "cpu: no some line"),
                line("memory", "read " + dir + "memory: is a directory"),
                line("io", dir + "io line \"some avg10=0.00 avg60=0.00 avg300=0.00 total=x\": "
                                 "total: parsing \"x\": invalid syntax"),
            }));
}

}  // namespace
}  // namespace korvane::collectors
