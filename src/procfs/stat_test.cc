/*
 * Feeds text held in memory to ParseStat and compares the resulting Stat, or the exact error text,
 * with what is expected. ParseStat picks a branch by the first field of each line and stops at the
 * first malformed line it recognises, so one input can mix many good lines but shows only one
 * error. The tests go from accepted oddities through absent lines and error texts to large inputs.
 */
#include "procfs/stat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane::procfs {
namespace {

// The zeros of the intr line take both routes through the parser: "0 " matches the shortcut, while
// the zero before the tab and the one ending the line go through the digit loop. The total of 100
// is stored as read and not checked against the counts.
const std::string kGoodTail =
    "intr 100 1 0 2 0\t0 3 0\n"
    "ctxt 200\n"
    "btime 1765790000\n"
    "processes 5321\n"
    "procs_running 3\n"
    "procs_blocked 1\n"
    "softirq 66 1 2 3 4 5 6 7 8 9 10\n";

TEST(StatParseTest, ReadsEveryRecognisedLine) {
  // The CPUs arrive as 3, 0, 1, 1, so StoreCPU has to append, insert at the front, insert in the
  // middle and then replace. "page" is an unknown key and the bare "ctxt" has no second field;
  // both are skipped, and the count of 200 comes from kGoodTail.
  auto st = ParseStat(
      "cpu  7649 0 4293 79270 341 0 122 0 0 0\n"
      "cpu3 12345 0 0 0 0 0 0 0 0 0\n"
      "cpu0 1 2 3 4\n"                               // older short form: the rest is 0
      "cpu1 1 2 3 4 5 6 7 8 9 10 11 12\n"            // extra columns ignored
      "cpu1\t\t10  20 30 40 50 60 70 80 90 100\r\n"  // a later line for the same CPU wins
      "page 5 6\n"
      "ctxt\n" +
      kGoodTail);
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_EQ(st->CPU.size(), 3u);
  EXPECT_EQ(st->CPU[0].cpu, 0);
  // One tick is 0.01 seconds. Exact comparison works because ParseStat divides whole ticks by 100,
  // which rounds to the same double as the literal; multiplying by 0.01 could differ in the last
  // bit.
  EXPECT_EQ(st->CPU[0].stat, (CPUStat{0.01, 0.02, 0.03, 0.04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(st->CPU[1].cpu, 1);
  EXPECT_EQ(st->CPU[1].stat, (CPUStat{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}));
  EXPECT_EQ(st->CPU[2].cpu, 3);
  EXPECT_EQ(st->CPU[2].stat.User, 123.45);
  EXPECT_EQ(st->IRQTotal, 100u);
  EXPECT_EQ(st->IRQ, (std::vector<uint64_t>{1, 0, 2, 0, 0, 3, 0}));
  EXPECT_EQ(st->ContextSwitches, 200u);
  EXPECT_EQ(st->BootTime, 1765790000u);
  EXPECT_EQ(st->ProcessCreated, 5321u);
  EXPECT_EQ(st->ProcessesRunning, 3u);
  EXPECT_EQ(st->ProcessesBlocked, 1u);
  EXPECT_EQ(st->SoftIRQTotal, 66u);
  EXPECT_EQ(st->SoftIRQ, (std::array<uint64_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(StatParseTest, MissingKeysAndEmptyInputGiveZeros) {
  // The "cpu" summary line is parsed but not stored, so CPU stays empty. A bare "softirq" is
  // skipped for having one field, before its missing numbers could count as an error.
  for (std::string_view in : {"", "cpu 1 2 3 4 5 6 7 8 9 10\n", "\n\n", "ctxt\nsoftirq\n"}) {
    SCOPED_TRACE(in);
    auto st = ParseStat(in);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(st->CPU.empty());
    EXPECT_EQ(st->ContextSwitches, 0u);
    EXPECT_EQ(st->SoftIRQ, (std::array<uint64_t, 10>{}));
  }
}

TEST(StatParseTest, ErrorTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Errors in cpu and softirq lines quote the whole line, the others just the bad field. The
  // number after "intr" counts from 0 behind the total: in "intr 10 0 0x 1" the 10 is the total, 0
  // is intr0 and "0x" is intr1. "cpux" reports its id because the numbers, which are parsed first,
  // are good. Ten softirq numbers are one short of the total plus ten vectors.
  const Case cases[] = {
      {"cpu0 1 x 3\n",
       R"(Error Parsing File: couldn't parse "cpu0 1 x 3" (cpu): parsing "x": invalid syntax)"},
      {"cpux 1 2 3\n",
       R"(Error Parsing File: couldn't parse "cpux 1 2 3" (cpu/cpuid): parsing "x": invalid syntax)"},
      {"cpu99999999999999999999 1\n",
       R"(Error Parsing File: couldn't parse "cpu99999999999999999999 1" (cpu/cpuid): parsing "99999999999999999999": value out of range)"},
      {"btime -1\n",
       R"(Error Parsing File: couldn't parse "-1" (btime): parsing "-1": invalid syntax)"},
      {"intr x 1\n",
       R"(Error Parsing File: couldn't parse "x" (intr): parsing "x": invalid syntax)"},
      {"intr 10 0 0x 1\n",
       R"(Error Parsing File: couldn't parse "0x" (intr1): parsing "0x": invalid syntax)"},
      {"intr 10 0 1 2 3 y 5\n",
       R"(Error Parsing File: couldn't parse "y" (intr4): parsing "y": invalid syntax)"},
      {"ctxt 1.5\n",
       R"(Error Parsing File: couldn't parse "1.5" (ctxt): parsing "1.5": invalid syntax)"},
      {"processes 18446744073709551616\n",
       R"(Error Parsing File: couldn't parse "18446744073709551616" (processes): parsing "18446744073709551616": value out of range)"},
      {"procs_running a\n",
       R"(Error Parsing File: couldn't parse "a" (procs_running): parsing "a": invalid syntax)"},
      {"procs_blocked b\n",
       R"(Error Parsing File: couldn't parse "b" (procs_blocked): parsing "b": invalid syntax)"},
      {"softirq 1 2 3 4 5 6 7 8 9 10\n",
       R"(Error Parsing File: couldn't parse "softirq 1 2 3 4 5 6 7 8 9 10" (softirq): unexpected EOF)"},
      {"softirq 1 2 3 z 5 6 7 8 9 10 11\n",
       R"(Error Parsing File: couldn't parse "softirq 1 2 3 z 5 6 7 8 9 10 11" (softirq): parsing "z": invalid syntax)"},
      // A good line after a bad one does not save the read.
      {"ctxt x\nctxt 5\n",
       R"(Error Parsing File: couldn't parse "x" (ctxt): parsing "x": invalid syntax)"},
      {std::string("cpu0 1 \xff 3\n"),
       R"(Error Parsing File: couldn't parse "cpu0 1 \xff 3" (cpu): parsing "\xff": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto st = ParseStat(c.in);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.want);
  }
}

TEST(StatParseTest, LargeCountersAndManyCPUs) {
  std::string in;
  // Descending order makes StoreCPU insert each CPU after the first at the front, the opposite of
  // its append path.
  for (int i = 511; i >= 0; --i)
    in += "cpu" + std::to_string(i) + " " + std::to_string(i) + " 0 0 0\n";
  in += "ctxt 18446744073709551615\n";
  // Hosts with many interrupt sources write an intr line far beyond 64 KiB.
  in += "intr 123";
  // Adds 80000 bytes to the line, which is accepted because ParseStat raises the scanner's line
  // limit to kMaxFileBytes.
  for (int i = 0; i < 40000; ++i) in += " 7";
  in += "\n";
  auto st = ParseStat(in);
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_EQ(st->CPU.size(), 512u);
  for (size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(st->CPU[i].cpu, static_cast<int64_t>(i));
    // Both sides divide the same whole number by 100, so equality is exact.
    ASSERT_EQ(st->CPU[i].stat.User, static_cast<double>(i) / 100);
  }
  EXPECT_EQ(st->ContextSwitches, UINT64_MAX);
  EXPECT_EQ(st->IRQTotal, 123u);
  EXPECT_EQ(st->IRQ, std::vector<uint64_t>(40000, 7));
}

}  // namespace
}  // namespace korvane::procfs
