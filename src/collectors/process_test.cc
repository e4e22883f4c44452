#include "collectors/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "collectors/test_util.h"
#include "procfs/kept.h"

namespace korvane::collectors {
namespace {

// When this test program began, as near as a test can see it.
const double kProgramStart =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

double Value(const metrics::Gathered& g, std::string_view name) {
  const metrics::MetricFamily* f = Family(g, name);
  EXPECT_NE(f, nullptr) << name;
  if (f == nullptr || f->samples.size() != 1) return -1;
  return f->samples.front().value();
}

std::size_t Entries(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

std::string Command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) return "";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The values against what the kernel says of this process right after the
// scrape, each from a source the collector does not read, within what may
// change in between; and the same whatever roots the catalogue is given: a
// fixture /proc holds no process of ours.
TEST(ProcessCollectorTest, ReportsThisProcessWhateverTheRoots) {
  for (const procfs::Roots& roots : {procfs::Roots{}, FixtureRoots()}) {
    SCOPED_TRACE(roots.proc);
    auto registry = std::make_shared<metrics::Registry>();
    CollectorChoices only;
    const Selection defaults = SelectCollectors({}, roots).value();
    for (const Chosen& c : defaults.collectors()) only[c.name].enabled = c.name == "process";
    SelectCollectors(only, roots).value().Enrol(*registry);
    metrics::ExpositionRegistry expo;
    expo.Register(registry);
    const metrics::Gathered g = expo.Gather();
    ASSERT_FALSE(g.error) << g.error->message;

    std::ifstream statm("/proc/self/statm");
    double size_pages = 0, resident_pages = 0;
    statm >> size_pages >> resident_pages;
    ASSERT_TRUE(statm);
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_NEAR(Value(g, "process_resident_memory_bytes"), resident_pages * page, 8 << 20);
    EXPECT_NEAR(Value(g, "process_virtual_memory_bytes"), size_pages * page, 64 << 20);
    // Ticks against the exact count: at most a tick or so per thread apart.
    EXPECT_NEAR(Value(g, "process_cpu_seconds_total"),
                seconds(usage.ru_utime) + seconds(usage.ru_stime), 0.5);
    EXPECT_EQ(Value(g, "process_threads"), static_cast<double>(Entries("/proc/self/task")));
    // The listing here holds a descriptor of its own.
    EXPECT_NEAR(Value(g, "process_open_fds"), static_cast<double>(Entries("/proc/self/fd")), 1);
    EXPECT_EQ(Value(g, "process_max_fds"), static_cast<double>(limit.rlim_cur));
    // The boot time is whole seconds.
    const double start = Value(g, "process_start_time_seconds");
    EXPECT_GT(start, kProgramStart - 10);
    EXPECT_LT(start, kProgramStart + 1.5);

    const metrics::MetricFamily* build = Family(g, "korvane_build_info");
    ASSERT_NE(build, nullptr);
    ASSERT_EQ(build->samples.size(), 1u);
    const metrics::Sample& info = build->samples.front();
    EXPECT_EQ(info.value(), 1);
    const std::string head = Command("git -C " KORVANE_SOURCE_DIR " rev-parse HEAD 2>/dev/null");
    EXPECT_EQ(Label(info, "revision"), head.empty() ? "unknown" : head);
    EXPECT_FALSE(Label(info, "version").empty());
    EXPECT_TRUE(Label(info, "compiler").starts_with("gcc ") ||
                Label(info, "compiler").starts_with("clang "))
        << Label(info, "compiler");
  }
}

// The descriptor count is fresh at every scrape though the directory it
// lists is kept open from one scrape to the next.
TEST(ProcessCollectorTest, CountsDescriptorsAfreshThroughAKeptDirectory) {
  procfs::KeptFiles& kept = procfs::KeptFiles::Get();
  const std::size_t limit = kept.Limit();
  kept.SetLimit(64);
  std::shared_ptr<const metrics::Metric> collector = NewProcessCollector();
  ASSERT_NE(collector, nullptr);
  const std::size_t kept_at_start = kept.size();
  const double before = Value(GatherOne(collector), "process_open_fds");
  const std::size_t kept_before = kept.size();
  EXPECT_GT(kept_before, kept_at_start);  // the descriptor directory
  const int extra[] = {::open("/dev/null", O_RDONLY), ::open("/dev/null", O_RDONLY),
                       ::open("/dev/null", O_RDONLY)};
  const double after = Value(GatherOne(collector), "process_open_fds");
  for (int fd : extra) ::close(fd);
  const double closed = Value(GatherOne(collector), "process_open_fds");
  EXPECT_EQ(kept.size(), kept_before);
  kept.SetLimit(limit);
  EXPECT_EQ(after, before + 3);
  EXPECT_EQ(closed, before);
}

// The families as client libraries name, type and explain them.
TEST(ProcessCollectorTest, FamiliesAsClientLibrariesSendThem) {
  auto collector = NewProcessCollector();
  ASSERT_NE(collector, nullptr);
  const metrics::Gathered g = GatherOne(std::move(collector));
  std::vector<std::string> families;
  for (const metrics::MetricFamily& f : g.families) {
    families.push_back(f.name() + " " + std::string(KindName(f.type)) + " " + f.help());
  }
  EXPECT_EQ(families,
            (std::vector<std::string>{
                "korvane_build_info gauge A metric with a constant '1' value labeled by version, "
                "revision and compiler from which korvane was built.",
                "process_cpu_seconds_total counter Total user and system CPU time spent in "
                "seconds.",
                "process_max_fds gauge Maximum number of open file descriptors.",
                "process_open_fds gauge Number of open file descriptors.",
                "process_resident_memory_bytes gauge Resident memory size in bytes.",
                "process_start_time_seconds gauge Start time of the process since unix epoch in "
                "seconds.",
                "process_threads gauge Number of OS threads in the process.",
                "process_virtual_memory_bytes gauge Virtual memory size in bytes.",
            }));
}

}  // namespace
}  // namespace korvane::collectors
