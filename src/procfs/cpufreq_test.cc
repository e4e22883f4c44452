/*
 * Runs the cpufreq reader over a fixed fixture and over scratch trees, and compares whole records,
 * slot order or exact error text. The scratch tests share one path: a SysTree gets an offline
 * file, WriteCPU adds CPUs with plain files, the test changes what it is about, and Read opens the
 * root and runs the reader. A tree that is meant to parse needs the offline file, because the
 * reader fails without it. The last test reads in a forked child that does not run as root.
 */
#include "procfs/cpufreq.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "procfs/sys_tree_test_util.h"

namespace korvane::procfs {
namespace {

constexpr std::string_view kCPU = "devices/system/cpu/";

Result<std::vector<std::optional<CPUFreqRecord>>> Read(const std::string& root,
                                                       std::size_t parallelism = 4) {
  auto fs = NewFS(root);
  if (!fs) return fs.error();
  return ReadCPUFreq(*fs, parallelism);
}

// A complete cpufreq directory for one CPU of a scratch tree.
void WriteCPU(const SysTree& t, const std::string& cpu) {
  // No stats folder is made, so total_trans, time_in_state and trans_table stay absent unless a
  // test writes them.
  const std::string d = std::string(kCPU) + cpu + "/cpufreq/";
  for (const char* f :
       {"cpuinfo_cur_freq", "cpuinfo_max_freq", "cpuinfo_min_freq", "cpuinfo_transition_latency",
        "scaling_cur_freq", "scaling_max_freq", "scaling_min_freq"}) {
    t.Write(d + f, "1000\n");
  }
  // These five have to exist: a missing number file only leaves its field absent, but a missing
  // text file fails the whole reading.
  for (const char* f : {"scaling_available_governors", "scaling_driver", "scaling_governor",
                        "related_cpus", "scaling_setspeed"}) {
    t.Write(d + f, "x\n");
  }
}

TEST(CPUFreqReadTest, ReadsFixtureInListingOrder) {
  auto got = Read(SysFixture());
  ASSERT_TRUE(got) << got.error().message;
  // cpu0, cpu1, cpu10 (no cpufreq), cpu2; cpu4 is offline.
  ASSERT_EQ(got->size(), 4u);
  ASSERT_TRUE((*got)[0] && (*got)[1] && (*got)[3]);
  EXPECT_FALSE((*got)[2]);

  CPUFreqRecord want0;
  want0.cpu = "0";
  want0.cpuinfo_cur_freq = 1800000;
  want0.cpuinfo_max_freq = 3400000;
  want0.cpuinfo_min_freq = 800000;
  want0.cpuinfo_transition_latency = 0;
  want0.scaling_cur_freq = 1799998;
  want0.scaling_max_freq = 3400000;
  want0.scaling_min_freq = 800000;
  want0.scaling_available_governors = "performance schedutil";
  want0.scaling_driver = "acpi-cpufreq";
  want0.scaling_governor = "schedutil";
  want0.related_cpus = "0";
  want0.scaling_setspeed = "<unsupported>";
  want0.total_trans = 21;
  want0.time_in_state =
      std::map<uint64_t, uint64_t>{{3400000, 51204}, {1800000, 1320}, {800000, 99}};
  // Row 0 is the line of target frequencies, whose lone colon is dropped. Each later row begins
  // with its source frequency, so {3400000, 0, 10, 1} means 10 changes from 3400000 to 1800000 and
  // 1 to 800000.
  want0.trans_table = std::vector<std::vector<uint64_t>>{
      {3400000, 1800000, 800000}, {3400000, 0, 10, 1}, {1800000, 9, 0, 0}, {800000, 1, 0, 0}};
  EXPECT_EQ(*(*got)[0], want0);

  const CPUFreqRecord& c1 = *(*got)[1];
  EXPECT_EQ(c1.cpu, "1");
  EXPECT_FALSE(c1.cpuinfo_cur_freq);
  EXPECT_EQ(c1.cpuinfo_transition_latency, 4294967295u);
  // Empty here means that the file is there but blank, since a missing one would have failed the
  // reading.
  EXPECT_EQ(c1.scaling_governor, "");
  EXPECT_FALSE(c1.total_trans || c1.time_in_state || c1.trans_table);

  EXPECT_EQ((*got)[3]->cpu, "2");
  // Only the ends of a text are trimmed, so the double space inside it stays.
  EXPECT_EQ((*got)[3]->scaling_available_governors, "performance  schedutil");
  EXPECT_FALSE((*got)[3]->cpuinfo_transition_latency);

  // Reading one CPU at a time gives the same slots.
  auto serial = Read(SysFixture(), 1);
  ASSERT_TRUE(serial);
  EXPECT_EQ(*serial, *got);
}

TEST(CPUFreqReadTest, OfflineListAndMissingDirectories) {
  struct Case {
    std::string name;
    std::string offline;
    std::vector<std::string> with_cpufreq;
    std::vector<std::string> without_cpufreq;
    std::vector<std::string> want;  // CPU of each slot, "-" for an empty one
  };
  // "1-2,10\n" expands to 1, 2 and 10, so of the five directories only cpu0 and cpu3 keep a slot.
  // A CPU without cpufreq still counts as a directory left, which is why two empty slots are a
  // success and not the "could not find any cpufreq files" error.
  const std::vector<Case> cases = {
      {"a newline only removes nothing", "\n", {"cpu0", "cpu1"}, {}, {"0", "1"}},
      {"an empty file removes nothing", "", {"cpu0", "cpu1"}, {}, {"0", "1"}},
      {"range and single", "1-2,10\n", {"cpu0", "cpu1", "cpu2", "cpu3", "cpu10"}, {}, {"0", "3"}},
      {"no cpufreq anywhere: empty slots, no error", "\n", {}, {"cpu0", "cpu1"}, {"-", "-"}},
      {"byte order of names", "\n", {"cpu2", "cpu10", "cpu1"}, {}, {"1", "10", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysTree t;
    t.Write(std::string(kCPU) + "offline", c.offline);
    for (const auto& cpu : c.with_cpufreq) WriteCPU(t, cpu);
    for (const auto& cpu : c.without_cpufreq) t.Mkdir(std::string(kCPU) + cpu);
    auto got = Read(t.root());
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> slots;
    for (const auto& s : *got) slots.push_back(s ? s->cpu : "-");
    EXPECT_EQ(slots, c.want);
  }
}

TEST(CPUFreqReadTest, TextFilesAreOneReadOfAtMost128Bytes) {
  SysTree t;
  t.Write(std::string(kCPU) + "offline", "\n");
  WriteCPU(t, "cpu0");
  t.Write(std::string(kCPU) + "cpu0/cpufreq/scaling_driver", "  " + std::string(200, 'd') + "\n");
  t.Write(std::string(kCPU) + "cpu0/cpufreq/scaling_max_freq", " \t42 \n");
  auto got = Read(t.root());
  ASSERT_TRUE(got) << got.error().message;
  // The cut comes before the trim: the first 128 bytes are two spaces and 126 times "d", and
  // trimming then takes the spaces away.
  EXPECT_EQ((*got)[0]->scaling_driver, std::string(126, 'd'));
  EXPECT_EQ((*got)[0]->scaling_max_freq, 42u);
}

TEST(CPUFreqReadTest, FailuresFailTheWholeReading) {
  const std::string c0 = std::string(kCPU) + "cpu0/cpufreq/";
  struct Case {
    std::string name;
    std::function<void(const SysTree&)> setup;  // on top of cpu0 and cpu1 with complete cpufreq
    std::string want;                           // "<root>" stands for the tree
  };
  const std::vector<Case> cases = {
      {"missing offline file", [](const SysTree& t) { t.Remove(std::string(kCPU) + "offline"); },
       "open <root>/devices/system/cpu/offline: no such file or directory"},
      {"blank in offline list",
       [](const SysTree& t) { t.Write(std::string(kCPU) + "offline", "1, 2\n"); },
       R"(parsing " 2": invalid syntax)"},
      {"bad offline range",
       [](const SysTree& t) { t.Write(std::string(kCPU) + "offline", "1-2-3\n"); },
       "invalid cpu range: 1-2-3"},
      {"bad offline range end",
       [](const SysTree& t) { t.Write(std::string(kCPU) + "offline", "1-x\n"); },
       R"(invalid cpu end range: parsing "x": invalid syntax)"},
      {"every CPU offline",
       [](const SysTree& t) { t.Write(std::string(kCPU) + "offline", "0-1\n"); },
       "could not find any cpufreq files: file does not exist"},
      {"no CPU directory at all",
       [](const SysTree& t) {
         t.Remove(std::string(kCPU) + "cpu0");
         t.Remove(std::string(kCPU) + "cpu1");
       },
       "could not find any cpufreq files: file does not exist"},
      {"directory number not a number while filtering",
       [](const SysTree& t) {
         // Directory names are parsed as numbers only while an offline list is applied. CPU 5 is
         // not in the tree and serves just to turn that step on; with a lone newline cpu1x would
         // simply get an empty slot.
         t.Mkdir(std::string(kCPU) + "cpu1x");
         t.Write(std::string(kCPU) + "offline", "5\n");
       },
       R"(parsing "1x": invalid syntax)"},
      {"frequency not a number",
       [&](const SysTree& t) { t.Write(c0 + "scaling_cur_freq", "fast\n"); },
       R"(parsing "fast": invalid syntax)"},
      {"negative frequency", [&](const SysTree& t) { t.Write(c0 + "cpuinfo_min_freq", "-1\n"); },
       R"(parsing "-1": invalid syntax)"},
      {"frequency out of range",
       [&](const SysTree& t) { t.Write(c0 + "cpuinfo_max_freq", "18446744073709551616\n"); },
       R"(parsing "18446744073709551616": value out of range)"},
      {"empty frequency file", [&](const SysTree& t) { t.Write(c0 + "scaling_min_freq", ""); },
       R"(parsing "": invalid syntax)"},
      {"missing text file", [&](const SysTree& t) { t.Remove(c0 + "scaling_driver"); },
       "open <root>/devices/system/cpu/cpu0/cpufreq/scaling_driver: no such file or directory"},
      {"numeric file is a directory",
       [&](const SysTree& t) {
         // The file has to go before a directory can take its name. The open then works and the
         // read fails with EISDIR, which is not one of the errors that leave a number absent.
         t.Remove(c0 + "scaling_cur_freq");
         t.Mkdir(c0 + "scaling_cur_freq");
       },
       "read <root>/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq: is a directory"},
      {"bad total_trans", [&](const SysTree& t) { t.Write(c0 + "stats/total_trans", "1.5\n"); },
       R"(parsing "1.5": invalid syntax)"},
      {"time_in_state with three fields",
       [&](const SysTree& t) { t.Write(c0 + "stats/time_in_state", "100 5\n200  6\t7\n"); },
       "unexpected number of fields in time_in_state: [200 6 7]"},
      {"time_in_state not a number",
       [&](const SysTree& t) { t.Write(c0 + "stats/time_in_state", "100 x\n"); },
       R"(parsing "x": invalid syntax)"},
      {"trans_table not a number",
       [&](const SysTree& t) {
         // The first line is skipped unparsed, the second gives 100 and 200, and the third loses
         // the colon of "100:" and gets as far as "y".
         t.Write(c0 + "stats/trans_table", "From : To\n : 100 200\n 100: 0 y\n");
       },
       R"(parsing "y": invalid syntax)"},
      {"CPU directory is a file",
       [](const SysTree& t) { t.Write(std::string(kCPU) + "cpu5", "not a directory"); },
       "stat <root>/devices/system/cpu/cpu5/cpufreq: not a directory"},
      {"first failing CPU in listing order is reported",
       [&](const SysTree& t) {
         // In byte order cpu10 comes before cpu2, so "ten" has to win. With four threads cpu2 may
         // well fail first in time, and the error must still be chosen by slot.
         WriteCPU(t, "cpu10");
         WriteCPU(t, "cpu2");
         t.Write(std::string(kCPU) + "cpu2/cpufreq/scaling_cur_freq", "two\n");
         t.Write(std::string(kCPU) + "cpu10/cpufreq/scaling_cur_freq", "ten\n");
       },
       R"(parsing "ten": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysTree t;
    t.Write(std::string(kCPU) + "offline", "\n");
    WriteCPU(t, "cpu0");
    WriteCPU(t, "cpu1");
    // Runs after the writes above so that a case can overwrite or remove what they made.
    c.setup(t);
    std::string want = c.want;
    // The scratch root is known only now. One replacement of the 6 characters is enough, as no
    // expected text names the root twice.
    if (auto p = want.find("<root>"); p != std::string::npos) want.replace(p, 6, t.root());
    for (std::size_t parallelism : {1u, 4u}) {
      auto got = Read(t.root(), parallelism);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, want);
    }
  }
}

TEST(CPUFreqReadTest, StatisticsAreOptionalAndAcceptBlankLines) {
  SysTree t;
  t.Write(std::string(kCPU) + "offline", "\n");
  WriteCPU(t, "cpu0");
  const std::string s = std::string(kCPU) + "cpu0/cpufreq/stats/";
  // Neither the blank line nor the missing line feed at the end may cost an entry.
  t.Write(s + "time_in_state", "100 5\n\n200 6");
  t.Write(s + "trans_table", "Disabled\n");
  auto got = Read(t.root());
  ASSERT_TRUE(got) << got.error().message;
  const CPUFreqRecord& r = *(*got)[0];
  EXPECT_FALSE(r.total_trans);
  EXPECT_EQ(r.time_in_state, (std::map<uint64_t, uint64_t>{{100, 5}, {200, 6}}));
  // The single line "Disabled" is skipped as the header, which leaves a table that is present with
  // no rows. An absent table would fail this check, because an empty optional does not equal an
  // empty vector.
  EXPECT_EQ(r.trans_table, std::vector<std::vector<uint64_t>>{});
}

// cpuinfo_cur_freq is readable by root only: for anyone else the value is
// absent and the reading goes on. The tests may run as root, who reads
// everything, so the reading runs in a child that has given up root.
// The kernel refuses a transition table larger than a page with EFBIG; the
// frequencies must survive it. Other read errors still fail the reading.
TEST(CPUFreqReadTest, OversizedTransitionTableIsAbsent) {
  struct Case {
    int err_no;
    bool absent;
  };
  // Asks for the decision by errno alone, with no file involved. EFBIG is forgiven only for the
  // two tables; a number file that failed with it would still fail the reading.
  for (const Case& c : {Case{ENOENT, true}, Case{EACCES, true}, Case{EPERM, true},
                        Case{EFBIG, true}, Case{EIO, false}, Case{EINVAL, false}}) {
    SCOPED_TRACE(c.err_no);
    EXPECT_EQ(StatsTableAbsent(c.err_no), c.absent);
  }
}

TEST(CPUFreqReadTest, RefusedFilesAreAbsent) {
  SysTree t;
  t.Write(std::string(kCPU) + "offline", "\n");
  WriteCPU(t, "cpu0");
  const std::string d = t.root() + "/" + std::string(kCPU) + "cpu0/cpufreq/";
  ::mkdir((d + "stats").c_str(), 0755);
  // This text would fail the parse if it were read, so a successful reading shows that the refusal
  // was met first.
  t.Write(std::string(kCPU) + "cpu0/cpufreq/stats/time_in_state", "garbage\n");
  for (const char* f : {"cpuinfo_cur_freq", "stats/time_in_state"})
    ASSERT_EQ(::chmod((d + f).c_str(), 0), 0);
  // The child may run as another user and has to get through the scratch root. Without this the
  // offline file could not be opened, and the whole reading would fail.
  std::filesystem::permissions(
      t.root(), std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
      std::filesystem::perm_options::add);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The group is changed first, because after setuid the process may no longer change it. A run
    // that is not root keeps its own user, whom mode 0 already shuts out. Exit code 2 tells the
    // parent that giving up root failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto got = Read(t.root(), 1);  // no pool threads in a forked child
    std::string out;
    if (!got) {
      out = "error: " + got.error().message;
    } else {
      const CPUFreqRecord& r = *(*got)[0];
      out = std::string(r.cpuinfo_cur_freq ? "cur" : "no cur") +
            (r.time_in_state ? " tis" : " no tis") +
            (r.scaling_cur_freq ? " scaling" : " no scaling");
    }
    // The child leaves by _exit afterwards, so it neither runs the exit handlers nor flushes the
    // stdio buffers it copied from the parent.
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // read returns 0 only once no write end is open, so the parent must have closed its own copy
  // before this loop or it would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The word "scaling" is the counterpart: a readable number in the same directory still arrives.
  EXPECT_EQ(out, "no cur no tis scaling");
}

}  // namespace
}  // namespace korvane::procfs
