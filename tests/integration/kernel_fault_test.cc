// Kernel files as a hostile host serves them: missing, unreadable, garbage or
// huge. Each case runs build/korvane as root in a private mount namespace in
// which fixture files and folders are bound over the files of /proc and /sys
// that it reads, without the two capabilities that let root read any file (so
// a file of mode 000 is unreadable to it as to anyone). It scrapes the program
// and checks which families are still sent, which are gone, and that SIGTERM
// still ends it with status 0. Without root or a private mount namespace the
// cases are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using http::testing::Fetch;
using http::testing::Reply;
using testing::MakeTempDir;
using testing::ReadFile;
using testing::Service;

constexpr size_t kHugeBytes = 5 << 20;

// Under a sanitizer the program allocates through the sanitizer, which keeps
// freed memory on purpose, and a body of 34 MB under its checks takes minutes.
using testing::kSanitized;

// Why these cases cannot run here, or empty when they can.
std::string CannotRun() {
  if (geteuid() != 0) return "needs root";
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv"}) {
    if (access(tool, X_OK) != 0) return std::string("needs ") + tool;
  }
  for (const char* dir :
       {"/sys/devices/system/cpu", "/sys/devices/system/node", "/sys/kernel/mm/ksm"}) {
    if (!fs::is_directory(dir)) return std::string("no ") + dir + " to bind over";
  }
  static const bool unshare_works =
      std::system("/usr/bin/unshare --mount --propagation private /bin/true >/dev/null 2>&1") == 0;
  return unshare_works ? "" : "unshare --mount fails here";
}

#define SKIP_UNLESS_RUNNABLE()                       \
  if (std::string why = CannotRun(); !why.empty()) { \
    GTEST_SKIP() << why;                             \
  }

// The families of a text body, from its TYPE lines.
std::set<std::string> Families(const std::string& body) {
  std::set<std::string> out;
  size_t at = 0;
  while ((at = body.find("# TYPE ", at)) != std::string::npos) {
    at += 7;
    out.insert(body.substr(at, body.find(' ', at) - at));
  }
  return out;
}

// The families of each source the program reads. Where a source's families
// depend on the host's kernel (meminfo, vmstat) a group is a name pattern;
// where the fixture fixes them, the exact list.
struct Group {
  const char* name;
  std::vector<std::string> families;  // exact, when not empty
  std::string prefix, suffix;         // otherwise: every family that matches
  std::string not_prefix, not_suffix;

  bool Matches(std::string_view f) const {
    if (!families.empty()) return std::find(families.begin(), families.end(), f) != families.end();
    return f.starts_with(prefix) && f.ends_with(suffix) &&
           (not_prefix.empty() || !f.starts_with(not_prefix)) &&
           (not_suffix.empty() || !f.ends_with(not_suffix));
  }
};

Group Exact(const char* name, std::vector<std::string> families) {
  return {name, std::move(families), "", "", "", ""};
}

Group Pattern(const char* name, std::string prefix, std::string suffix, std::string not_prefix = "",
              std::string not_suffix = "") {
  return {
      name, {}, std::move(prefix), std::move(suffix), std::move(not_prefix), std::move(not_suffix)};
}

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      Exact("buddyinfo", {"node_buddyinfo_blocks"}),
      Exact("cpu_time", {"node_cpu_seconds_total", "node_cpu_guest_seconds_total"}),
      Exact("throttle", {"node_cpu_core_throttles_total", "node_cpu_package_throttles_total"}),
      Exact("isolated", {"node_cpu_isolated"}),
      Exact("online", {"node_cpu_online"}),
      Exact("cpufreq", {"node_cpu_frequency_hertz", "node_cpu_frequency_min_hertz",
                        "node_cpu_frequency_max_hertz", "node_cpu_scaling_frequency_hertz",
                        "node_cpu_scaling_frequency_min_hertz",
                        "node_cpu_scaling_frequency_max_hertz", "node_cpu_scaling_governor"}),
      Exact("vulnerabilities", {"node_cpu_vulnerabilities_info"}),
      Exact("ksmd",
            {"node_ksmd_full_scans_total", "node_ksmd_merge_across_nodes", "node_ksmd_pages_shared",
             "node_ksmd_pages_sharing", "node_ksmd_pages_to_scan", "node_ksmd_pages_unshared",
             "node_ksmd_pages_volatile", "node_ksmd_run", "node_ksmd_sleep_seconds"}),
      Exact("loadavg", {"node_load1", "node_load5", "node_load15"}),
      Exact("stat",
            {"node_boot_time_seconds", "node_context_switches_total", "node_forks_total",
             "node_intr_total", "node_procs_blocked", "node_procs_running", "node_softirqs_total"}),
      Pattern("meminfo", "node_memory_", "", "node_memory_numa_"),
      Pattern("numa_meminfo", "node_memory_numa_", "", "", "_total"),
      Pattern("numastat", "node_memory_numa_", "_total"),
      Pattern("vmstat", "node_vmstat_", ""),
      Exact("uname", {"node_uname_info"}),
  };
  return groups;
}

// Checks a scrape against what must be gone: group names, or single family
// names within a group. Every other group must be whole: all of its listed
// families, or at least one family of its pattern.
void ExpectFamilies(const std::set<std::string>& got, const std::vector<std::string>& gone) {
  auto is_gone = [&](std::string_view s) {
    return std::find(gone.begin(), gone.end(), s) != gone.end();
  };
  for (const std::string& f : got) {
    bool known = false;
    for (const Group& g : Groups()) {
      if (!g.Matches(f)) continue;
      known = true;
      EXPECT_FALSE(is_gone(g.name) || is_gone(f)) << f << " (" << g.name << ") should be gone";
    }
    EXPECT_TRUE(known) << "unexpected family " << f;
  }
  for (const Group& g : Groups()) {
    if (is_gone(g.name)) continue;
    if (g.families.empty()) {
      bool any = false;
      for (const std::string& f : got) any = any || g.Matches(f);
      EXPECT_TRUE(any) << "no family of " << g.name << " left";
      continue;
    }
    for (const std::string& f : g.families) {
      if (!is_gone(f)) {
        EXPECT_TRUE(got.count(f)) << f << " (" << g.name << ") should remain";
      }
    }
  }
}

enum class Fault { kMissing, kUnreadable, kGarbage, kHuge };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kMissing:
      return "Missing";
    case Fault::kUnreadable:
      return "Unreadable";
    case Fault::kGarbage:
      return "Garbage";
    case Fault::kHuge:
      return "Huge";
  }
  return "";
}

// Garbage where the numbers belong, then control bytes, a NUL, negative and
// oversized numbers: nothing a kernel file holds.
std::string Garbage(std::string text) {
  for (char& c : text) {
    if (c >= '0' && c <= '9') c = '#';
  }
  return text + std::string("\x01\x02\xff garbage: not a kernel file\0 with a NUL\n", 43) +
         "-1 -2 x :::: 18446744073709551616 ##\n";
}

// 5 MiB of buddyinfo lines, every one a zone of its own: about 555,000 samples.
std::string HugeBuddyInfo() {
  std::string s;
  s.reserve(kHugeBytes + 128);
  for (int node = 0; s.size() < kHugeBytes; ++node) {
    s += "Node " + std::to_string(node) +
         ", zone   Normal   1357  17883  22397  14779   8202   4203   1894    766    268     75    "
         " 94\n";
  }
  return s;
}

// The file system the program sees. The sys folders it reads are fixtures
// here, bound over the real ones; a /proc file is replaced by a copy of
// itself (bound over it) or hidden; the launcher sets all that up in a new
// mount namespace and then execs the program without the capabilities that
// bypass file permissions.
class Host {
 public:
  Host() : dir_(MakeTempDir()) {
    Write("cpu/isolated", "1\n");
    Write("cpu/offline", "\n");
    for (const char* f : {"online", "possible", "present"}) Write(std::string("cpu/") + f, "0-1\n");
    for (int n : {0, 1}) {
      const std::string c = "cpu/cpu" + std::to_string(n) + "/";
      if (n != 0) Write(c + "online", "1\n");
      Write(c + "topology/physical_package_id", "0\n");
      Write(c + "topology/core_id", std::to_string(n) + "\n");
      Write(c + "thermal_throttle/core_throttle_count", std::to_string(n + 3) + "\n");
      Write(c + "thermal_throttle/package_throttle_count", "7\n");
      for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
               {"cpuinfo_cur_freq", "2000000\n"},
               {"cpuinfo_max_freq", "3000000\n"},
               {"cpuinfo_min_freq", "800000\n"},
               {"cpuinfo_transition_latency", "0\n"},
               {"scaling_cur_freq", "2100000\n"},
               {"scaling_max_freq", "3000000\n"},
               {"scaling_min_freq", "800000\n"},
               {"scaling_available_governors", "performance powersave\n"},
               {"scaling_driver", "intel_pstate\n"},
               {"scaling_governor", "powersave\n"},
               {"related_cpus", std::to_string(n) + "\n"},
               {"scaling_setspeed", "<unsupported>\n"}}) {
        Write(c + "cpufreq/" + file, text);
      }
    }
    Write("cpu/vulnerabilities/meltdown", "Not affected\n");
    Write("cpu/vulnerabilities/spectre_v2", "Mitigation: Retpolines\n");
    Write("cpu/vulnerabilities/l1tf", "Vulnerable\n");
    for (const char* f :
         {"full_scans", "merge_across_nodes", "pages_shared", "pages_sharing", "pages_to_scan",
          "pages_unshared", "pages_volatile", "run", "sleep_millisecs"}) {
      Write(std::string("ksm/") + f, "1\n");
    }
    Write("node/node0/meminfo",
          "Node 0 MemTotal:       24683500 kB\nNode 0 MemFree:        18607320 kB\n"
          "Node 0 MemUsed:         6076180 kB\nNode 0 Active:           706044 kB\n"
          "Node 0 HugePages_Total:     0\n");
    Write("node/node0/numastat",
          "numa_hit 31916284\nnuma_miss 0\nnuma_foreign 0\ninterleave_hit 1075\n"
          "local_node 31916319\nother_node 0\n");
    for (const char* d : {"cpu", "node"}) Bind(Path(d), std::string("/sys/devices/system/") + d);
    Bind(Path("ksm"), "/sys/kernel/mm/ksm");
  }
  ~Host() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A path of the sys fixtures ("cpu/cpu1/online"), or for "proc/NAME" a copy
  // of /proc/NAME that is bound over it.
  std::string Path(const std::string& rel) {
    if (rel.starts_with("proc/") && !fs::exists(dir_ + "/" + rel)) {
      Write(rel, ReadFile("/" + rel));
      Bind(dir_ + "/" + rel, "/" + rel);
    }
    return dir_ + "/" + rel;
  }

  void Write(const std::string& rel, const std::string& text) {
    fs::path p = dir_ + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;  // same inode: a bound file changes too
  }

  // Makes rel fail as the fault says. A folder that is "missing" is emptied,
  // as it may be bound over its real one.
  void Apply(Fault fault, const std::string& rel) {
    if (fault == Fault::kMissing && rel.starts_with("proc/")) return Hide(rel.substr(5));
    const std::string p = Path(rel);
    switch (fault) {
      case Fault::kMissing:
        if (fs::is_directory(p)) {
          for (const auto& e : fs::directory_iterator(p)) fs::remove_all(e.path());
        } else {
          fs::remove(p);
        }
        break;
      case Fault::kUnreadable:
        chmod(p.c_str(), 0);
        break;
      case Fault::kGarbage:
        Write(rel, Garbage(ReadFile(p)));
        break;
      case Fault::kHuge:
        // buddyinfo stays valid, so that the scrape is huge too; elsewhere
        // one 5 MiB line follows the real content.
        Write(rel, rel == "proc/buddyinfo" ? HugeBuddyInfo()
                                           : ReadFile(p) + std::string(kHugeBytes, '7') + "\n");
        break;
    }
  }

  // The launcher for Service: a private mount namespace with the binds made.
  std::vector<std::string> Launcher() const {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-ec",
            script_ +
                "exec /usr/bin/setpriv --inh-caps=-dac_override,-dac_read_search "
                "--bounding-set=-dac_override,-dac_read_search \"$@\"",
            "sh"};
  }

 private:
  void Bind(const std::string& from, const std::string& to) {
    script_ += "mount --bind '" + from + "' '" + to + "'\n";
  }

  // /proc without NAME: a tmpfs over /proc whose entries lead into a second
  // proc mount, all but that one (and the process folders, which the program
  // reaches through "self").
  void Hide(const std::string& name) {
    const std::string real = dir_ + "/realproc";
    fs::create_directories(real);
    script_ += "mount -t proc proc '" + real + "'\nmount -t tmpfs tmpfs /proc\nln -s '" + real +
               "'/[!0-9]* /proc/\nrm /proc/'" + name + "'\n";
  }

  std::string dir_;
  std::string script_;
};

std::set<std::string> ScrapeFamilies(uint16_t port) {
  Reply r = Fetch(port, "GET", "/metrics");
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 500);
  return Families(r.body);
}

void ExpectStopsWith0(Service& s) {
  s.child().Signal(SIGTERM);
  EXPECT_EQ(s.child().Wait(std::chrono::seconds(10)), 0) << s.child().Stderr();
}

// The untouched fixture: every group of every source is sent, so that each
// row's "remains" means something.
TEST(KernelFaultTest, EveryFamilyComesFromTheFixture) {
  SKIP_UNLESS_RUNNABLE();
  Host host;
  Service s("", {}, host.Launcher());
  START_SERVING(s, port);
  ExpectFamilies(ScrapeFamilies(port), {});
  ExpectStopsWith0(s);
}

// A CPU folder that goes away between two scrapes and comes back, as a CPU
// unplugged and plugged in again: its samples go and return, the other CPU's
// stay, and scrapes made while the folder flips back and forth all answer.
TEST(KernelFaultTest, CpuFolderGoesAndComesBack) {
  SKIP_UNLESS_RUNNABLE();
  Host host;
  Service s("", {}, host.Launcher());
  START_SERVING(s, port);
  const std::string cpu1 = host.Path("cpu/cpu1"), away = host.Path("cpu1-unplugged");
  auto samples_of = [](const std::string& n) {
    return std::vector<std::string>{
        "node_cpu_online{cpu=\"" + n + "\"} 1", "node_cpu_frequency_hertz{cpu=\"" + n + "\"}",
        "node_cpu_core_throttles_total{core=\"" + n + "\",package=\"0\"}"};
  };
  for (int round = 0; round < 3; ++round) {
    for (bool plugged : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << (plugged ? ", plugged" : ", unplugged"));
      fs::rename(plugged ? away : cpu1, plugged ? cpu1 : away);
      Reply r = Fetch(port, "GET", "/metrics");
      ASSERT_EQ(r.status, 200);
      for (const std::string& x : samples_of("0")) EXPECT_THAT(r.body, ::testing::HasSubstr(x));
      for (const std::string& x : samples_of("1")) {
        if (plugged) {
          EXPECT_THAT(r.body, ::testing::HasSubstr(x));
        } else {
          EXPECT_THAT(r.body, ::testing::Not(::testing::HasSubstr(x)));
        }
      }
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    while (!stop) {
      fs::rename(cpu1, away);
      fs::rename(away, cpu1);
      ++flips;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 100; ++i) {
    Reply r = Fetch(port, "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, ::testing::HasSubstr(samples_of("0").front()));
  }
  stop = true;
  flipper.join();
  EXPECT_GT(flips.load(), 0);
  ExpectStopsWith0(s);
}

// A "Name:   123 kB" field of /proc/PID/status, in KiB.
long StatusKiB(pid_t pid, const std::string& name) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + name + ":");
  return at == std::string::npos ? -1
                                 : std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
}

// After scrapes of 5 MiB of buddyinfo (a text body of some 34 MB, and a peak
// of hundreds of MB) resident memory is back within 2 MiB of where it stood.
TEST(KernelFaultTest, MemoryGoesBackAfterAHugeScrape) {
  SKIP_UNLESS_RUNNABLE();
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
  Host host;
  const std::string normal = ReadFile(host.Path("proc/buddyinfo"));
  Service s("", {}, host.Launcher());
  START_SERVING(s, port);
  const pid_t pid = s.child().pid();
  // Every encoding a few times first: threads, stacks and compressors made
  // on first use are part of the level before.
  for (int i = 0; i < 5; ++i) {
    for (const char* encoding : {"identity", "gzip", "zstd"}) {
      ASSERT_EQ(Fetch(port, "GET", "/metrics", {{"Accept-Encoding", encoding}}).status, 200);
    }
  }
  const long before = StatusKiB(pid, "VmRSS");
  host.Write("proc/buddyinfo", HugeBuddyInfo());
  // Two at once, so that both malloc arenas take a share.
  Reply text, gzip;
  std::thread other([&] { gzip = Fetch(port, "GET", "/metrics", {{"Accept-Encoding", "gzip"}}); });
  text = Fetch(port, "GET", "/metrics");
  other.join();
  ASSERT_EQ(text.status, 200);
  ASSERT_EQ(gzip.status, 200);
  EXPECT_GT(text.body.size(), 30u << 20);
  host.Write("proc/buddyinfo", normal);
  const long peak = StatusKiB(pid, "VmHWM");
  // The memory goes back once the server has let go of the body, which may
  // be just after the client has read its end.
  long after = StatusKiB(pid, "VmRSS");
  for (int i = 0; i < 50 && after > before + 2048; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = StatusKiB(pid, "VmRSS");
  }
  std::printf("resident memory: %ld KiB before, %ld KiB peak, %ld KiB after\n", before, peak,
              after);
  EXPECT_GT(before, 0);
  EXPECT_GT(peak, before + 50 * 1024);  // the scrape really was huge
  EXPECT_LE(after, before + 2048);
  ExpectStopsWith0(s);
}

struct Row {
  std::vector<std::string> paths;  // proc/NAME or a sys fixture path
  Fault fault;
  std::vector<std::string> gone;  // groups or families
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << FaultName(row.fault) << " " << row.paths.front() << ", gone:";
  for (const std::string& g : row.gone) *os << " " << g;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (char c : info.param.paths.front())
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + FaultName(info.param.fault);
}

class KernelFaultRowTest : public ::testing::TestWithParam<Row> {};

TEST_P(KernelFaultRowTest, FamiliesLeftAndGone) {
  SKIP_UNLESS_RUNNABLE();
  const Row& row = GetParam();
  if (kSanitized && row.fault == Fault::kHuge && row.paths.front() == "proc/buddyinfo") {
    GTEST_SKIP() << "a 34 MB body takes minutes under a sanitizer";
  }
  if (kSanitized && row.fault == Fault::kMissing && row.paths.front().starts_with("proc/")) {
    // The program's /proc is then a folder of links without its own PID, and
    // the leak check at exit cannot list the program's threads there.
    GTEST_SKIP() << "the sanitizer's leak check needs the real /proc";
  }
  Host host;
  for (const std::string& p : row.paths) host.Apply(row.fault, p);
  Service s("", {}, host.Launcher());
  START_SERVING(s, port);
  ExpectFamilies(ScrapeFamilies(port), row.gone);
  // A second scrape meets the same fault again (a huge one costs seconds).
  if (row.fault != Fault::kHuge) ExpectFamilies(ScrapeFamilies(port), row.gone);
  ExpectStopsWith0(s);
}

constexpr Fault kMissing = Fault::kMissing, kUnreadable = Fault::kUnreadable,
                kGarbage = Fault::kGarbage, kHuge = Fault::kHuge;
std::vector<std::string> BothCpus(const std::string& rest) {
  return {"cpu/cpu0/" + rest, "cpu/cpu1/" + rest};
}

// Huge: 5 MiB of buddyinfo, all valid, so that the scrape is huge too;
// elsewhere the real content and then one line of 5 MiB. /proc files are read
// up to 1 MiB, and where a line is too long the lines before it stand; a file
// of one number no longer parses.
//
// /proc/stat feeds the CPU collector, which sends nothing at all (its sys
// families included) when the file fails.
const std::vector<std::string> kStatGone = {"stat", "cpu_time", "throttle", "isolated", "online"};

INSTANTIATE_TEST_SUITE_P(
    Sources, KernelFaultRowTest,
    ::testing::Values(
        Row{{"proc/buddyinfo"}, kMissing, {"buddyinfo"}},
        Row{{"proc/buddyinfo"}, kUnreadable, {"buddyinfo"}},
        Row{{"proc/buddyinfo"}, kGarbage, {"buddyinfo"}}, Row{{"proc/buddyinfo"}, kHuge, {}},
        Row{{"proc/stat"}, kMissing, kStatGone}, Row{{"proc/stat"}, kUnreadable, kStatGone},
        Row{{"proc/stat"}, kGarbage, kStatGone}, Row{{"proc/stat"}, kHuge, {}},
        Row{{"proc/meminfo"}, kMissing, {"meminfo"}},
        Row{{"proc/meminfo"}, kUnreadable, {"meminfo"}},
        Row{{"proc/meminfo"}, kGarbage, {"meminfo"}}, Row{{"proc/meminfo"}, kHuge, {}},
        Row{{"proc/vmstat"}, kMissing, {"vmstat"}}, Row{{"proc/vmstat"}, kUnreadable, {"vmstat"}},
        Row{{"proc/vmstat"}, kGarbage, {"vmstat"}}, Row{{"proc/vmstat"}, kHuge, {}},
        Row{{"proc/loadavg"}, kMissing, {"loadavg"}},
        Row{{"proc/loadavg"}, kUnreadable, {"loadavg"}},
        Row{{"proc/loadavg"}, kGarbage, {"loadavg"}}, Row{{"proc/loadavg"}, kHuge, {}},
        // The CPU folder as a whole; CPU times come from /proc/stat and stay.
        Row{{"cpu"}, kMissing, {"throttle", "isolated", "online", "cpufreq", "vulnerabilities"}},
        Row{{"cpu"}, kUnreadable, {"throttle", "isolated", "online", "cpufreq", "vulnerabilities"}},
        Row{{"cpu/isolated"}, kMissing, {"isolated"}},
        Row{{"cpu/isolated"}, kUnreadable, {"isolated"}},
        Row{{"cpu/isolated"}, kGarbage, {"isolated"}}, Row{{"cpu/isolated"}, kHuge, {"isolated"}},
        // cpu0 is online without a file; another CPU's bad file loses that CPU's sample at most.
        Row{{"cpu/cpu1/online"}, kMissing, {}}, Row{{"cpu/cpu1/online"}, kUnreadable, {}},
        Row{{"cpu/cpu1/online"}, kGarbage, {}}, Row{{"cpu/cpu1/online"}, kHuge, {}},
        Row{BothCpus("thermal_throttle/core_throttle_count"), kMissing, {"throttle"}},
        Row{BothCpus("thermal_throttle/core_throttle_count"), kUnreadable, {"throttle"}},
        Row{BothCpus("thermal_throttle/core_throttle_count"), kGarbage, {"throttle"}},
        Row{BothCpus("thermal_throttle/core_throttle_count"), kHuge, {"throttle"}},
        Row{BothCpus("cpufreq"), kMissing, {"cpufreq"}},
        Row{BothCpus("cpufreq"), kUnreadable, {"cpufreq"}},
        Row{BothCpus("cpufreq/scaling_cur_freq"), kMissing, {"node_cpu_scaling_frequency_hertz"}},
        Row{BothCpus("cpufreq/scaling_cur_freq"),
            kUnreadable,
            {"node_cpu_scaling_frequency_hertz"}},
        Row{BothCpus("cpufreq/scaling_cur_freq"), kGarbage, {"cpufreq"}},
        Row{BothCpus("cpufreq/scaling_cur_freq"), kHuge, {"cpufreq"}},
        Row{BothCpus("cpufreq/scaling_governor"), kMissing, {"cpufreq"}},
        Row{BothCpus("cpufreq/scaling_governor"), kHuge, {}},
        Row{{"cpu/offline"}, kMissing, {"cpufreq"}}, Row{{"cpu/offline"}, kGarbage, {"cpufreq"}},
        Row{{"cpu/vulnerabilities"}, kMissing, {"vulnerabilities"}},
        Row{{"cpu/vulnerabilities/spectre_v2"}, kUnreadable, {"vulnerabilities"}},
        Row{{"cpu/vulnerabilities/spectre_v2"}, kGarbage, {}},
        Row{{"cpu/vulnerabilities/spectre_v2"}, kHuge, {}}, Row{{"ksm"}, kMissing, {"ksmd"}},
        Row{{"ksm/run"}, kMissing, {"node_ksmd_run"}},
        Row{{"ksm/run"}, kUnreadable, {"node_ksmd_run"}},
        Row{{"ksm/run"}, kGarbage, {"node_ksmd_run"}}, Row{{"ksm/run"}, kHuge, {"node_ksmd_run"}},
        Row{{"node"}, kMissing, {"numa_meminfo", "numastat"}},
        // Without its meminfo a node is left out whole, numastat included.
        Row{{"node/node0/meminfo"}, kMissing, {"numa_meminfo", "numastat"}},
        Row{{"node/node0/meminfo"}, kUnreadable, {"numa_meminfo", "numastat"}},
        Row{{"node/node0/meminfo"}, kGarbage, {"numa_meminfo"}},
        // A line over 64 KiB is a read error: the node's values are dropped.
        Row{{"node/node0/meminfo"}, kHuge, {"numa_meminfo", "numastat"}},
        Row{{"node/node0/numastat"}, kUnreadable, {"numastat"}},
        Row{{"node/node0/numastat"}, kGarbage, {"numastat"}}),
    RowName);

}  // namespace
}  // namespace korvane
