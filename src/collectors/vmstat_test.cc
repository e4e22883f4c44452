/*
 * Tests the vmstat collector at three levels: the name matcher against its regular expression, the
 * line scan with its two callbacks, and whole scrapes of a vmstat file written into a temporary
 * tree. The scrape tests compare rendered samples and captured log lines as complete texts, so
 * order, number format and error wording are all pinned. The last test hands the collector a
 * recording sink instead, because it has to see which names the sink refused.
 */
#include "collectors/vmstat.h"

#include <gtest/gtest.h>

#include <regex>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

TEST(VMStatCollectorTest, MatcherAgreesWithTheRegularExpression) {
  // regex_search accepts a match anywhere in the name, so any anchoring has to come from the
  // pattern itself. Names such as "xpgfault" and "pgfault_x" probe just that.
  const std::regex re{std::string(kVMStatFieldPattern)};
  const std::string_view names[] = {
      "pgpgin",
      "pgpgout",
      "pswpin",
      "pswpout",
      "pgfault",
      "pgmajfault",
      "oom_kill",
      "oom_kill_extra",
      "pgpgnew",
      "pgfaul",
      "pgfault_x",
      "pg_fault",
      "pgfaultfault",
      "pgxfaultx",
      "pgfaul_t",
      "pg",
      "pgf",
      "fault",
      "xpgfault",
      "nr_free_pages",
      "pgsteal_kswapd",
      "thp_fault_alloc",
      "oom",
      "oom_kil",
      "pswp",
      "pgpg",
      "PGPGIN",
      "Pgfault",
      "pswpinfault",
      "pgfault\xff",
      "\xffpgfault",
      "",
      "p",
      "pgdemote_fault",
      "numa_hint_faults",
      "pgscan_fault",
      "zone_reclaim_failed",
      "oom_kill\xc3\xa9",
  };
  for (std::string_view n : names) {
    SCOPED_TRACE(n);
    // No expected answer is written per name, only that both sides agree. A changed pattern
    // therefore needs the matcher changed with it, while a new edge case needs just one more name
    // in the list.
    EXPECT_EQ(MatchVMStatField(n), std::regex_search(std::string(n), re));
  }
}

// The value is passed as text, so the tests pin how a number is printed and not only what it
// equals. The name goes in twice, once in the metric name and once in the help text.
std::string Untyped(std::string_view name, std::string_view value) {
  return fmt::format("node_vmstat_{} {} untyped \"/proc/vmstat information field {}.\"", name,
                     value, name);
}

TEST(VMStatCollectorTest, SelectedLinesInFileOrder) {
  TempTree tree;
  tree.Write("proc/vmstat",
             "nr_free_pages 5817713\n"
             "pgpgin 1618109\n"
             "pswpout 0\n"
             "pgsteal_kswapd 7\n"
             "thp_fault_alloc 3\n"
             "pgfault 6103686\r\n"
             "pgmajfault\t\t1368\n"
             "pgfault 1 2\n"       // three fields: skipped
             "pgfault\n"           // one field: skipped
             "pgfault letters\n"   // unparsable value: skipped
             "nr_dirty letters\n"  // unparsable too, although not selected
             "pgpgnewcounter 9007199254740993\n"
             "oom_kill 0\n");
  LogCapture log;
  auto vm = NewVMStatCollector(tree.roots());
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes out as 9007199254740992.
  // The "\r" after pgfault's value and the two tabs before pgmajfault's do not disturb the fields.
  EXPECT_EQ(CollectLines(*vm),
            (std::vector<std::string>{Untyped("pgpgin", "1618109"), Untyped("pswpout", "0"),
                                      Untyped("pgfault", "6103686"), Untyped("pgmajfault", "1368"),
                                      Untyped("pgpgnewcounter", "9007199254740992"),
                                      Untyped("oom_kill", "0")}));
  EXPECT_TRUE(log.lines.empty());  // parse failures are debug lines only

  // The next scrape reads afresh: descriptors kept from the first one change
  // neither names nor values, and a name new to the file appears.
  tree.Write("proc/vmstat", "pgpgin 5\noom_kill_new 1\npswpout 2\n");
  EXPECT_EQ(CollectLines(*vm),
            (std::vector<std::string>{Untyped("pgpgin", "5"), Untyped("oom_kill_new", "1"),
                                      Untyped("pswpout", "2")}));
}

TEST(VMStatCollectorTest, BadValuesAreReportedWhateverTheName) {
  const std::string data =
      "pgfault letters\nnr_dirty x1\npgpgin 5\nnr_free_pages 7\npgmajfault 1 2\n";
  // With report set, the unselected nr_dirty has its bad value reported too; without it only the
  // selected pgfault does. In both rounds nr_free_pages 7 stays silent, being valid but not
  // selected, and "pgmajfault 1 2" is dropped without a report for its third field.
  for (bool report : {true, false}) {
    SCOPED_TRACE(report);
    procfs::LineScanner lines(data);
    std::vector<std::string> seen;
    ScanVMStat(
        lines, report,
        [&](std::string_view n, double v) { seen.push_back(fmt::format("{}={}", n, v)); },
        [&](std::string_view n, std::string_view v, const Error& e) {
          seen.push_back(fmt::format("bad {} {} {}", n, v, e.message));
        });
    std::vector<std::string> want = {R"(bad pgfault letters parsing "letters": invalid syntax)",
                                     R"(bad nr_dirty x1 parsing "x1": invalid syntax)", "pgpgin=5"};
    if (!report) want = {R"(bad pgfault letters parsing "letters": invalid syntax)", "pgpgin=5"};
    EXPECT_EQ(seen, want);
  }
}

TEST(VMStatCollectorTest, OpenAndReadErrors) {
  {
    TempTree tree;
    LogCapture log;
    EXPECT_TRUE(CollectLines(*NewVMStatCollector(tree.roots())).empty());
    // The message says /proc/vmstat whatever the root is, while the cause carries the path really
    // opened below the temporary root.
    EXPECT_EQ(log.lines, std::vector<std::string>{ErrorLine(
                             "Error opening /proc/vmstat",
                             "open " + tree.roots().proc + "/vmstat: no such file or directory")});
  }
  {
    // What was sent before an overlong line stays sent.
    TempTree tree;
    // The 70000-byte name passes the limit of 65536, which ends the scan there: pgpgout on the
    // line after it is not reached.
    tree.Write("proc/vmstat", "pgpgin 1\n" + std::string(70000, 'p') + " 2\npgpgout 3\n");
    LogCapture log;
    EXPECT_EQ(CollectLines(*NewVMStatCollector(tree.roots())),
              std::vector<std::string>{Untyped("pgpgin", "1")});
    EXPECT_EQ(log.lines, std::vector<std::string>{ErrorLine("Error reading /proc/vmstat",
                                                            "line longer than 65536 bytes")});
  }
  {
    TempTree tree;
    // A directory can be opened for reading and fails only at the first read, which leads to the
    // read error and not the open error.
    std::filesystem::create_directories(tree.roots().proc + "/vmstat");
    LogCapture log;
    EXPECT_TRUE(CollectLines(*NewVMStatCollector(tree.roots())).empty());
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             ErrorLine("Error reading /proc/vmstat",
                                       "read " + tree.roots().proc + "/vmstat: is a directory")});
  }
}

TEST(VMStatCollectorTest, NameThatIsNotUTF8IsLeftOutAndReported) {
  TempTree tree;
  // The byte 0xff cannot occur in UTF-8. The name still gets past the matcher, so it is the sink
  // that turns it down, and the good line after it is collected as usual.
  tree.Write("proc/vmstat", "pgfault\xff 1\npgpgin 2\n");
  RecordingSink sink;
  NewVMStatCollector(tree.roots())->Collect(sink);
  EXPECT_EQ(Lines(sink.samples), std::vector<std::string>{Untyped("pgpgin", "2")});
  EXPECT_EQ(sink.refused,
            std::vector<std::string>{R"("node_vmstat_pgfault\xff" is not a valid metric name)"});
}

}  // namespace
}  // namespace korvane::collectors
