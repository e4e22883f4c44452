// Read cost against parse cost of each /proc file the collectors read, in
// the same run: BM_Read opens, reads and closes the live file; BM_Parse
// parses a copy of its content taken at start; BM_Collect runs the collector
// on the live file (for netclass, the live /sys/class/net; for hwmon,
// /sys/class/hwmon below $KORVANE_BENCH_SYS if set, else /sys) with a sink that
// drops the samples: the collector's cost per scrape (".../kept": with its
// descriptors kept open, as in the service). "allocs" counts heap
// allocations per iteration, so an allocation per line would show.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "collectors/buddyinfo.h"
#include "collectors/cpu.h"
#include "collectors/diskstats.h"
#include "collectors/filesystem.h"
#include "collectors/hwmon.h"
#include "collectors/loadavg.h"
#include "collectors/memory.h"
#include "collectors/netclass.h"
#include "collectors/netdev.h"
#include "collectors/pressure.h"
#include "collectors/process.h"
#include "collectors/scrape.h"
#include "collectors/stat.h"
#include "collectors/vmstat.h"
#include "procfs/buddyinfo.h"
#include "procfs/diskstats.h"
#include "procfs/meminfo.h"
#include "procfs/netdev.h"
#include "procfs/read.h"
#include "procfs/stat.h"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvane {
namespace {

class AllocCounter {
 public:
  explicit AllocCounter(benchmark::State& state) : state_(state), start_(g_allocs.load()) {}
  ~AllocCounter() {
    state_.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - start_),
                                                   benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

class DropSink : public metrics::SampleSink {
 public:
  void Send(metrics::Sample s) override { benchmark::DoNotOptimize(s); }
};

std::string Path(const char* file) { return std::string("/proc/") + file; }

std::string Content(const char* file) {
  auto c = procfs::ReadFile(Path(file));
  return c ? *c : std::string();
}

void BM_Read(benchmark::State& state, const char* file) {
  const std::string path = Path(file);
  std::string buf;
  AllocCounter count(state);
  for (auto _ : state) {
    auto s = procfs::ReadFileInto(path, buf);
    benchmark::DoNotOptimize(buf.data());
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buf.size()));
}

template <typename Parse>
void BM_Parse(benchmark::State& state, const char* file, Parse parse) {
  const std::string data = Content(file);
  AllocCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(parse(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["lines"] = static_cast<double>(std::count(data.begin(), data.end(), '\n'));
}

void BM_Collect(benchmark::State& state, const metrics::Metric* collector) {
  DropSink sink;
  AllocCounter count(state);
  for (auto _ : state) collector->Collect(sink);
}

// The same with the collector's files kept open from scrape to scrape, as
// the service keeps them.
void BM_CollectKept(benchmark::State& state, const metrics::Metric* collector) {
  procfs::KeptFiles::Get().SetLimit(4096);
  BM_Collect(state, collector);
  procfs::KeptFiles::Get().SetLimit(0);
  procfs::KeptFiles::Get().Clear();
}

int ParseVMStat(std::string_view data) {
  procfs::LineScanner lines(data);
  int n = 0;
  collectors::ScanVMStat(
      lines, false, [&](std::string_view, double v) { n += v > 0; }, [](auto&&...) {});
  return n;
}

// Parses every line the way the collector does; the count of lines parsed.
template <typename ParseLine>
int ParseLines(std::string_view data, std::size_t header_lines, ParseLine parse_line) {
  procfs::LineScanner lines(data);
  std::string_view line;
  int n = 0;
  for (std::size_t i = 0; lines.Next(line); ++i) n += i >= header_lines && parse_line(line);
  return n;
}

// A collector built with its default device options; null, after a line on
// standard error, when it cannot be built.
template <typename New>
std::unique_ptr<metrics::Metric> WithDefaultFilter(New make, std::string_view default_exclude) {
  auto filter = collectors::DeviceFilter::New("", "", default_exclude);
  auto c = filter ? make(procfs::Roots{}, *filter) : filter.error();
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().message.c_str());
    return nullptr;
  }
  return std::move(*c);
}

void Register() {
  for (const char* f :
       {"stat", "meminfo", "vmstat", "buddyinfo", "loadavg", "diskstats", "net/dev"}) {
    benchmark::RegisterBenchmark((std::string("BM_Read/") + f).c_str(), BM_Read, f);
  }
  benchmark::RegisterBenchmark("BM_Parse/stat", [](benchmark::State& s) {
    BM_Parse(s, "stat", [](std::string_view d) { return procfs::ParseStat(d).has_value(); });
  });
  benchmark::RegisterBenchmark("BM_Parse/meminfo", [](benchmark::State& s) {
    BM_Parse(s, "meminfo", [](std::string_view d) { return procfs::ParseMeminfo(d).has_value(); });
  });
  benchmark::RegisterBenchmark("BM_Parse/vmstat",
                               [](benchmark::State& s) { BM_Parse(s, "vmstat", ParseVMStat); });
  benchmark::RegisterBenchmark("BM_Parse/buddyinfo", [](benchmark::State& s) {
    BM_Parse(s, "buddyinfo",
             [](std::string_view d) { return procfs::ParseBuddyInfo(d).has_value(); });
  });
  benchmark::RegisterBenchmark("BM_Parse/loadavg", [](benchmark::State& s) {
    BM_Parse(s, "loadavg", [](std::string_view d) { return collectors::parseLoad(d).has_value(); });
  });

  benchmark::RegisterBenchmark("BM_Parse/diskstats", [](benchmark::State& s) {
    BM_Parse(s, "diskstats", [](std::string_view d) {
      return ParseLines(
          d, 0, [](std::string_view l) { return procfs::ParseDiskStatsLine(l).has_value(); });
    });
  });
  benchmark::RegisterBenchmark("BM_Parse/net/dev", [](benchmark::State& s) {
    BM_Parse(s, "net/dev", [](std::string_view d) {
      return ParseLines(d, procfs::kNetDevHeaderLines,
                        [](std::string_view l) { return procfs::ParseNetDevLine(l).has_value(); });
    });
  });

  static const auto cpu = collectors::NewCPUCollector();
  static const auto stat = collectors::NewStatCollector();
  static const auto memory = collectors::NewMemoryCollector();
  static const auto vmstat = collectors::NewVMStatCollector();
  static const auto buddy = collectors::NewBuddyInfoCollector();
  static const auto load = collectors::NewLoadAvgCollector();
  benchmark::RegisterBenchmark("BM_Collect/cpu", BM_Collect, cpu.get());
  benchmark::RegisterBenchmark("BM_Collect/stat", BM_Collect, stat.get());
  benchmark::RegisterBenchmark("BM_Collect/memory", BM_Collect, memory.get());
  benchmark::RegisterBenchmark("BM_Collect/vmstat", BM_Collect, vmstat.get());
  benchmark::RegisterBenchmark("BM_Collect/buddyinfo", BM_Collect, buddy.get());
  benchmark::RegisterBenchmark("BM_Collect/loadavg", BM_Collect, load.get());
  static const auto diskstats =
      WithDefaultFilter(collectors::NewDiskstatsCollector, collectors::kDiskstatsDefaultExclude);
  static const auto netdev = WithDefaultFilter(collectors::NewNetDevCollector, "");
  static const auto netclass = WithDefaultFilter(collectors::NewNetClassCollector, "");
  // The default exclusions and time limit, on this host's own mounts.
  static const auto filesystem = [] {
    auto c = collectors::NewFilesystemCollector(procfs::Roots{}, "/", {});
    if (!c) std::fprintf(stderr, "%s\n", c.error().message.c_str());
    return c ? std::move(*c) : nullptr;
  }();
  for (const auto& [name, c] :
       {std::pair<const char*, const metrics::Metric*>{"BM_Collect/diskstats", diskstats.get()},
        {"BM_Collect/netdev", netdev.get()},
        {"BM_Collect/netclass", netclass.get()},
        {"BM_Collect/filesystem", filesystem.get()}}) {
    if (!c) continue;
    benchmark::RegisterBenchmark(name, BM_Collect, c);
    benchmark::RegisterBenchmark((std::string(name) + "/kept").c_str(), BM_CollectKept, c);
  }
  static const auto pressure = collectors::NewPressureCollector();
  // Most virtual machines have no sensors: a fixture tree stands in.
  const char* sys = std::getenv("KORVANE_BENCH_SYS");
  static const auto hwmon = collectors::NewHwmonCollector({"/proc", sys ? sys : "/sys"});
  if (!hwmon) std::fprintf(stderr, "%s\n", hwmon.error().message.c_str());
  for (const auto& [name, c] :
       {std::pair{"BM_Collect/pressure", static_cast<const metrics::Metric*>(pressure.get())},
        std::pair{"BM_Collect/hwmon",
                  hwmon ? static_cast<const metrics::Metric*>(hwmon->get()) : nullptr}}) {
    if (!c) continue;
    benchmark::RegisterBenchmark(name, BM_Collect, c);
    benchmark::RegisterBenchmark((std::string(name) + "/kept").c_str(), BM_CollectKept, c);
  }
  // The service's own process.
  static const std::shared_ptr<const metrics::Metric> process = collectors::NewProcessCollector();
  if (process) {
    benchmark::RegisterBenchmark("BM_Collect/process", BM_Collect, process.get());
    benchmark::RegisterBenchmark("BM_Collect/process/kept", BM_CollectKept, process.get());
  }
  // What the scrape's account adds to one collector: the difference from
  // BM_Collect/loadavg/kept is its cost per collector and scrape.
  static const std::shared_ptr<const metrics::Metric> accounted =
      collectors::Accounted("loadavg", collectors::NewLoadAvgCollector());
  benchmark::RegisterBenchmark("BM_Collect/loadavg/kept", BM_CollectKept, load.get());
  benchmark::RegisterBenchmark("BM_Collect/loadavg/accounted/kept", BM_CollectKept,
                               accounted.get());
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  korvane::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
