/*
 * Runs the collector against scratch /proc/stat files and compares what it sends and what it logs.
 * The expected samples are built as text in send order, so a reordered, missing or extra sample
 * fails just as a wrong value does. Good files must give their samples and no log line, while a
 * file that is absent or has one bad line must give no samples and a single error line. The last
 * test runs the CPU time collector first and shares a hand-off with it, so the order of its
 * scrapes and file rewrites decides which reading is seen.
 */
#include "collectors/stat.h"

#include <gtest/gtest.h>

#include "collectors/cpu.h"
#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// The values in v follow send order, not file order: interrupts, context switches, forks, boot
// time, running, blocked. They are text because the comparison is with the printed double.
std::vector<std::string> StatLines(const std::array<std::string_view, 6>& v,
                                   const std::array<std::string_view, 10>& softirq) {
  std::vector<std::string> out = {
      fmt::format(R"(node_intr_total {} counter "Total number of interrupts serviced.")", v[0]),
      fmt::format(R"(node_context_switches_total {} counter "Total number of context switches.")",
                  v[1]),
      fmt::format(R"(node_forks_total {} counter "Total number of forks.")", v[2]),
      fmt::format(R"(node_boot_time_seconds {} gauge "Node boot time, in unixtime.")", v[3]),
      fmt::format(R"(node_procs_running {} gauge "Number of processes in runnable state.")", v[4]),
      fmt::format(
          R"(node_procs_blocked {} gauge "Number of processes blocked waiting for I/O to complete.")",
          v[5]),
  };
  // Same order as the softirq columns once the leading total is dropped: in "softirq 185390 0
  // 26585 ..." hi gets 0 and timer 26585.
  const char* vectors[] = {"hi",           "timer",   "net_tx", "net_rx",  "block",
                           "block_iopoll", "tasklet", "sched",  "hrtimer", "rcu"};
  for (size_t i = 0; i < 10; ++i) {
    out.push_back(
        fmt::format(R"(node_softirqs_total{{vector="{}"}} {} counter "Number of softirq calls.")",
                    vectors[i], softirq[i]));
  }
  return out;
}

TEST(StatCollectorTest, SixteenSamples) {
  struct Case {
    std::string name;
    std::string stat;
    std::vector<std::string> want;
  };
  // The first case ends its softirq line with an eleventh vector, 77, which yields no sample. In
  // the last, 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the
  // even one, ...992.
  const std::vector<Case> cases = {
      {"every key",
       "cpu  1 2 3 4\nintr 290336 0 5\nctxt 453409\nbtime 1797332964\nprocesses "
       "8952\nprocs_running 3\n"
       "procs_blocked 1\nsoftirq 185390 0 26585 4 4080 51916 0 4 52826 0 49975 77\n",
       StatLines({"290336", "453409", "8952", "1797332964", "3", "1"},
                 {"0", "26585", "4", "4080", "51916", "0", "4", "52826", "0", "49975"})},
      {"missing keys and a bare ctxt give zeros", "ctxt\nprocesses  \t 7\n",
       StatLines({"0", "0", "7", "0", "0", "0"},
                 {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"})},
      {"counter above 2^53 rounds to the nearest double",
       "ctxt 18446744073709551615\nintr 9007199254740993\n",
       StatLines({"9007199254740992", "1.8446744073709552e+19", "0", "0", "0", "0"},
                 {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("proc/stat", c.stat);
    LogCapture log;
    auto st = NewStatCollector(tree.roots());
    ASSERT_TRUE(st);
    EXPECT_EQ(CollectLines(*st), c.want);
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(StatCollectorTest, FailedReadSendsNothingAndLogs) {
  struct Case {
    std::optional<std::string> stat;
    std::string error;
  };
  // One bad line costs the whole reading, so the valid ctxt lines here yield nothing either. The
  // first softirq line holds a total and nine vectors, one short of ten. In intr4 the index counts
  // from zero after the total 10, which makes "four" number 4.
  const Case cases[] = {
      {"ctxt 1\nsoftirq 1 2 3 4 5 6 7 8 9 10\n",
       R"(Error Parsing File: couldn't parse "softirq 1 2 3 4 5 6 7 8 9 10" (softirq): unexpected EOF)"},
      {"intr 10 0 1 2 3 four 5\n",
       R"(Error Parsing File: couldn't parse "four" (intr4): parsing "four": invalid syntax)"},
      {"cpu0 1 2 x\nctxt 5\n",
       R"(Error Parsing File: couldn't parse "cpu0 1 2 x" (cpu): parsing "x": invalid syntax)"},
      {"btime 1e9\n",
       R"(Error Parsing File: couldn't parse "1e9" (btime): parsing "1e9": invalid syntax)"},
      {std::nullopt, "open <proc>/stat: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempTree tree;
    if (c.stat) tree.Write("proc/stat", *c.stat);
    auto st = NewStatCollector(tree.roots());
    ASSERT_TRUE(st);
    // Starts after construction, so the single expected line must come from Collect.
    LogCapture log;
    EXPECT_TRUE(CollectLines(*st).empty());
    std::string want = c.error;
    // The scratch path differs for each tree, so it is filled in here; 6 is the length of
    // "<proc>".
    if (auto p = want.find("<proc>"); p != std::string::npos) want.replace(p, 6, tree.roots().proc);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{ErrorLine("Error getting system statistics", want)});
  }
}

// The CPU time collector leaves its reading of /proc/stat for the kernel
// statistics collector of the same gather; each reading is taken once, and a
// failed read of the CPU time collector leaves nothing behind.
TEST(StatCollectorTest, OneReadOfProcStatServesBothCollectors) {
  TempTree tree;
  tree.Write("proc/stat", "cpu0 1 2 3 4\nctxt 100\n");
  auto hand_off = std::make_shared<procfs::StatHandOff>();
  auto cpu = NewCPUCollector(tree.roots(), hand_off);
  auto stat = NewStatCollector(tree.roots(), hand_off);
  ASSERT_TRUE(cpu && stat);
  // Each call is a full scrape and so uses up a waiting reading.
  auto ctxt = [&] {
    for (const std::string& line : CollectLines(*stat)) {
      if (line.starts_with("node_context_switches_total "))
        return line.substr(0, line.find(" counter"));
    }
    return std::string("none");
  };
  LogCapture log;
  CollectLines(*cpu);
  // With the file now at 200, a result of 100 can only come from the hand-off.
  tree.Write("proc/stat", "cpu0 1 2 3 4\nctxt 200\n");
  EXPECT_EQ(ctxt(), "node_context_switches_total 100") << "the reading the CPU time collector left";
  EXPECT_EQ(ctxt(), "node_context_switches_total 200") << "taken once, then read afresh";

  CollectLines(*cpu);  // leaves ctxt 200
  tree.Write("proc/stat", "cpu0 1 2 x\nctxt 300\n");
  CollectLines(*cpu);  // fails to parse: must not leave the older reading
  EXPECT_EQ(ctxt(), "none") << "read afresh, and the same file fails the same way";
  // One line from each collector's failed read of the broken file.
  EXPECT_EQ(log.lines.size(), 2u);
}

}  // namespace
}  // namespace korvane::collectors
