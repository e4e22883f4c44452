/*
 * Tests the NUMA memory collector from its parts up to overlapping scrapes. The key renaming is
 * compared with a real regular expression, and the two line parsers are fed text directly. The
 * other tests run whole scrapes over a fixture or a temporary sys tree and compare the emitted
 * lines in order, so they also pin the byte order of node directories and that a node's meminfo
 * comes before its numastat. The last two compare descriptor pointers, as equal names alone would
 * not show that a descriptor is shared.
 */
#include "collectors/meminfo_numa.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <thread>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Builds the line expected for a gauge. The value is passed as text, so the comparison also covers
// how numbers are printed. Doubled braces are fmt's escape for a literal one.
std::string Gauge(std::string_view name, std::string_view node, std::string_view value) {
  return fmt::format("node_memory_numa_{}{{node=\"{}\"}} {} gauge \"Memory information field {}.\"",
                     name, node, value, name);
}
std::string Counter(std::string_view name, std::string_view node, std::string_view value) {
  return fmt::format(
      "node_memory_numa_{}{{node=\"{}\"}} {} counter \"Memory information field {}.\"", name, node,
      value, name);
}

TEST(MeminfoNumaCollectorTest, FixtureSamples) {
  LogCapture log;
  auto c = NewMeminfoNumaCollector({"", std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-host"});
  // Values with a unit are in bytes: 24683548 kB times 1024 is 25275953152. The HugePages counts
  // have no unit and stay unscaled.
  EXPECT_EQ(CollectLines(*c), (std::vector<std::string>{
                                  Gauge("MemTotal", "0", "25275953152"),
                                  Gauge("MemFree", "0", "23339053056"),
                                  Gauge("Active", "0", "292515840"),
                                  Gauge("Active_anon", "0", "102400"),
                                  Gauge("Inactive_file", "0", "524288000"),
                                  Gauge("HugePages_Total", "0", "0"),
                                  Gauge("HugePages_Free", "0", "0"),
                                  Counter("numa_hit_total", "0", "11895275"),
                                  Counter("numa_miss_total", "0", "0"),
                                  Counter("numa_foreign_total", "0", "0"),
                                  Counter("interleave_hit_total", "0", "1074"),
                                  Counter("local_node_total", "0", "11895275"),
                                  Counter("other_node_total", "0", "0"),
                                  Gauge("MemTotal", "1", "16710053888"),
                                  Gauge("MemFree", "1", "1024000000"),
                                  Gauge("Active", "1", "40960000"),
                                  Gauge("Active_anon", "1", "20480000"),
                                  Gauge("Inactive_file", "1", "8192000"),
                                  Gauge("HugePages_Total", "1", "4"),
                                  Gauge("HugePages_Free", "1", "2"),
                                  Counter("numa_hit_total", "1", "5"),
                                  Counter("numa_miss_total", "1", "2"),
                                  Counter("numa_foreign_total", "1", "3"),
                                  Counter("interleave_hit_total", "1", "0"),
                                  Counter("local_node_total", "1", "5"),
                                  Counter("other_node_total", "1", "2"),
                              }));
  EXPECT_TRUE(log.lines.empty());
}

// The renaming must do exactly what replacing \((.*)\) by "_${1}" does.
TEST(MeminfoNumaCollectorTest, RenamingAgreesWithThePattern) {
  const std::regex pattern(R"(\((.*)\))");
  // regex_replace replaces every match, but the greedy group runs to the last ")", so at most one
  // match exists per key. That is why a single first-to-last replacement can agree with it.
  auto by_regex = [&](const std::string& s) { return std::regex_replace(s, pattern, "_$1"); };
  // Hand-picked shapes: no pair, reversed pair, empty pair, nested and repeated pairs, and the
  // empty key.
  std::vector<std::string> keys = {
      "MemTotal", "Active(anon)", "Inactive(file)", "a(b)c(d)e", "(",   ")",
      "()",       ")(",           "a)b(c",          "a(b",       "a)b", "((x))",
      "x()y",     "(a)(b)",       "a(b)c)d",        ""};
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Two of six characters are parentheses, so short keys often contain pairs. There is no newline,
  // which "." in this pattern would not match.
  const std::string alphabet = "ab()_:";
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 8.
    std::string s(rng() % 9, ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    keys.push_back(s);
  }
  for (const std::string& k : keys) EXPECT_EQ(renameMeminfoKey(k), by_regex(k)) << k;
  // A literal check, so the test does not rest on the regular expression alone.
  EXPECT_EQ(renameMeminfoKey("Active(anon)"), "Active_anon");
}

TEST(MeminfoNumaCollectorTest, ParseMeminfoLines) {
  struct Case {
    std::string text;
    std::vector<meminfoMetric> want;
    std::string error;
  };
  using metrics::ValueKind;
  // With 70000 digits the line exceeds the scanner's limit of 65536 bytes and causes a read error,
  // not a malformed line.
  const std::string long_line = "Node 0 Big: " + std::string(70000, '1') + " kB\n";
  // An empty error means that the parse succeeds, even when lines were skipped. In the last case A
  // is still expected beside the error, because values are appended as they are read; B comes
  // after the long line and is never reached. The "Whatever 7" case shows that the first word is
  // not checked.
  const Case cases[] = {
      {"Node 0 Active(anon):      100 kB\n", {{"Active_anon", ValueKind::Gauge, "0", 102400}}, ""},
      {"Node 1 HugePages_Total:     0\n", {{"HugePages_Total", ValueKind::Gauge, "1", 0}}, ""},
      {"\n  \r\nNode 0 MemTotal::   2 kB\r\n\n", {{"MemTotal", ValueKind::Gauge, "0", 2048}}, ""},
      {"Whatever 7 MemFree: 1.5\n", {{"MemFree", ValueKind::Gauge, "7", 1.5}}, ""},
      // Skipped lines: wrong unit, extra field, not a number, too few
      // fields, nothing left of the key; the other lines still count.
      {"Node 0 MemTotal: 5 MB\nNode 0 A: 1 kB x\nNode 0 B: x kB\nNode 0 C:\nNode 0 ::: 3\nNode 0 "
       "D: 4 kB\n",
       {{"D", ValueKind::Gauge, "0", 4096}},
       ""},
      {"Node 0 A: 1 kB\n" + long_line + "Node 0 B: 2 kB\n",
       {{"A", ValueKind::Gauge, "0", 1024}},
       "line longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    procfs::LineScanner reader(c.text);
    std::vector<meminfoMetric> got;
    // Called without the malformed pointer, so the parser must cope with null when it skips a
    // line.
    auto st = parseMemInfoNuma(reader, got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(st ? "" : st.error().message, c.error);
  }
}

TEST(MeminfoNumaCollectorTest, ParseNumastatLines) {
  using metrics::ValueKind;
  // Two of the lines survive. "numa_miss 1 2" has three fields, "numa_foreign x" has no number and
  // "other_node" has one field, while the blanks and the tab around local_node are only
  // separators.
  const std::string text =
      "numa_hit 5\nnuma_miss 1 2\n\nnuma_foreign x\n  local_node\t7  \nother_node\n";
  procfs::LineScanner reader(text);
  std::vector<meminfoMetric> got;
  // Skipped lines do not make the status an error.
  ASSERT_TRUE(parseMemInfoNumaStat(reader, "3", got));
  EXPECT_EQ(got, (std::vector<meminfoMetric>{{"numa_hit_total", ValueKind::Counter, "3", 5},
                                             {"local_node_total", ValueKind::Counter, "3", 7}}));
}

TEST(MeminfoNumaCollectorTest, EachNodeStandsAlone) {
  TempTree t;
  const std::string n = "sys/devices/system/node/";
  // Longer than the 65536-byte line limit, so the file fails part way, after its first good line.
  const std::string big = std::string(70000, 'x') + "\n";
  // node0: no numastat; node1: no meminfo; node10: numastat too long;
  // node2: meminfo too long (its numastat is not read); node3: all fine;
  // node4: a file; nodeX and has_cpu do not match.
  t.Write(n + "node0/meminfo", "Node 0 MemFree: 1 kB\n");
  // This value must not appear: without meminfo the node is left before its numastat is opened.
  t.Write(n + "node1/numastat", "numa_hit 1\n");
  t.Write(n + "node10/meminfo", "Node 10 MemFree: 10 kB\n")
      .Write(n + "node10/numastat", "numa_hit 1\n" + big);
  t.Write(n + "node2/meminfo", "Node 2 MemFree: 2 kB\n" + big)
      .Write(n + "node2/numastat", "numa_hit 2\n");
  t.Write(n + "node3/meminfo", "Node 3 MemFree: 3 kB\n")
      .Write(n + "node3/numastat", "numa_hit 3\n");
  t.Write(n + "node4", "x")
      .Write(n + "nodeX/meminfo", "Node 9 MemFree: 9 kB\n")
      .Write(n + "has_cpu", "0\n");
  LogCapture log;
  auto c = NewMeminfoNumaCollector(t.roots());
  // From node10 the meminfo stays but numa_hit 1 is lost, as a failed file gives none of its
  // values. For the same reason node2's MemFree is missing, though it was parsed before the long
  // line.
  EXPECT_EQ(CollectLines(*c), (std::vector<std::string>{
                                  Gauge("MemFree", "0", "1024"),
                                  Gauge("MemFree", "10", "10240"),
                                  Gauge("MemFree", "3", "3072"),
                                  Counter("numa_hit_total", "3", "3"),
                              }));
  // The problems above are logged at debug level, and the capture is expected to stay empty.
  EXPECT_TRUE(log.lines.empty());

  // A missing node directory is an empty result, not an error.
  auto none = NewMeminfoNumaCollector({"", "/nonexistent/sys"});
  EXPECT_TRUE(CollectLines(*none).empty());
  EXPECT_TRUE(log.lines.empty());
}

// The numastat values take their node from the directory's name, the meminfo
// values from the file's text.
TEST(MeminfoNumaCollectorTest, NodeLabelSources) {
  TempTree t;
  // The label "5" comes from this text; the counter's "12" comes from the digits in "node12abc",
  // which end at the "a".
  t.Write("sys/devices/system/node/node12abc/meminfo", "Node 5 MemFree: 1\n");
  t.Write("sys/devices/system/node/node12abc/numastat", "numa_hit 1\n");
  auto c = NewMeminfoNumaCollector(t.roots());
  EXPECT_EQ(CollectLines(*c), (std::vector<std::string>{Gauge("MemFree", "5", "1"),
                                                        Counter("numa_hit_total", "12", "1")}));
}

TEST(MeminfoNumaCollectorTest, DescriptorsAreMadeOncePerName) {
  TempTree t;
  const std::string n = "sys/devices/system/node/";
  t.Write(n + "node0/meminfo", "Node 0 MemFree: 1 kB\nNode 0 Active(anon): 2 kB\n");
  t.Write(n + "node0/numastat", "numa_hit 1\n");
  // node1 has no numastat, so a full scrape gives five samples: three from node0, then MemFree and
  // Active_anon from node1 at indexes 3 and 4.
  t.Write(n + "node1/meminfo", "Node 1 MemFree: 1 kB\nNode 1 Active(anon): 2 kB\n");
  auto c = NewMeminfoNumaCollector(t.roots());
  RecordingSink first, second;
  c->Collect(first);
  c->Collect(second);
  // ASSERT rather than EXPECT, since the indexes used below would be out of range if samples were
  // missing.
  ASSERT_EQ(first.samples.size(), 5u);
  ASSERT_EQ(second.samples.size(), 5u);
  // Both nodes' MemFree share one descriptor, and so do both scrapes.
  EXPECT_EQ(first.samples[0].desc_ptr(), first.samples[3].desc_ptr());
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(first.samples[i].desc_ptr(), second.samples[i].desc_ptr());

  // A new key gets a descriptor of its own; a key that comes back after a
  // scrape without it finds the one it had.
  t.Write(n + "node0/meminfo", "Node 0 Shmem: 1 kB\n");
  t.Write(n + "node1/meminfo", "Node 1 Shmem: 2 kB\n");
  RecordingSink without;
  c->Collect(without);
  // Shmem and numa_hit_total from node0, then Shmem from node1. The numastat file is still in
  // place.
  ASSERT_EQ(without.samples.size(), 3u);
  EXPECT_EQ(without.samples[0].name(), "node_memory_numa_Shmem");
  for (const auto& s : first.samples) EXPECT_NE(s.desc_ptr(), without.samples[0].desc_ptr());
  t.Write(n + "node1/meminfo", "Node 1 MemFree: 3 kB\n");
  RecordingSink back;
  c->Collect(back);
  ASSERT_EQ(back.samples.size(), 3u);
  EXPECT_EQ(back.samples[2].name(), "node_memory_numa_MemFree");
  // Index 2 is node1's MemFree, after node0's two samples. Its descriptor was kept through the
  // scrape in which the name did not occur.
  EXPECT_EQ(back.samples[2].desc_ptr(), first.samples[0].desc_ptr());
}

// Overlapping scrapes meet new names at the same moment; each name must end
// with one descriptor that every scrape uses. Run this under TSan too.
TEST(MeminfoNumaCollectorTest, OverlappingScrapesShareOneDescriptorPerName) {
  TempTree t;
  std::string meminfo;
  // Many names widen the window in which several threads find the same name missing from the map.
  for (int k = 0; k < 40; ++k) meminfo += fmt::format("Node 0 Key{}: {} kB\n", k, k);
  t.Write("sys/devices/system/node/node0/meminfo", meminfo);
  t.Write("sys/devices/system/node/node0/numastat", "numa_hit 1\nnuma_miss 2\n");
  auto c = NewMeminfoNumaCollector(t.roots());
  constexpr int kThreads = 6;
  // One sink per scrape, all made before the threads start, so the vector never grows while they
  // write.
  std::vector<RecordingSink> sinks(kThreads * 5);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads run. Thread 2 in round 3
    // writes sinks[13], so no two scrapes share a sink.
    threads.emplace_back([&, i] {
      for (int r = 0; r < 5; ++r) c->Collect(sinks[static_cast<size_t>(i * 5 + r)]);
    });
  }
  // The sinks may be read only after every writer has finished.
  for (auto& th : threads) th.join();
  const std::vector<std::string> want = Lines(sinks[0].samples);
  // 40 gauges and 2 counters. Without this check, sinks that all lacked the same samples would
  // still compare equal.
  ASSERT_EQ(want.size(), 42u);
  std::map<std::string, const metrics::MetricDesc*> seen;
  for (const auto& sink : sinks) {
    EXPECT_EQ(Lines(sink.samples), want);
    for (const auto& s : sink.samples) {
      // emplace keeps the first pointer stored for a name, so each later sample is compared with
      // that one.
      auto [it, added] = seen.emplace(s.name(), s.desc_ptr().get());
      EXPECT_EQ(it->second, s.desc_ptr().get()) << s.name();
    }
  }
}

}  // namespace
}  // namespace korvane::collectors
