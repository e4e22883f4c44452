// The cpufreq reading over a fake /sys of 64 CPUs, each with a complete
// cpufreq directory and statistics: serial (one CPU at a time) against the
// bounded parallel reading. Prints figures only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "procfs/cpufreq.h"
#include "procfs/parallel.h"

namespace {

namespace fs = std::filesystem;

// The constructor writes the whole tree and the destructor removes it, so the files live exactly
// as long as the object. The process id in the root's name keeps two runs at the same time apart.
class FakeSys {
 public:
  explicit FakeSys(int cpus)
      : root_(fs::temp_directory_path() / ("korvane_cpufreq_bench_" + std::to_string(::getpid()))) {
    // Process ids are reused: a tree left behind by a killed run must not mix with this one.
    fs::remove_all(root_);
    Write("devices/system/cpu/offline", "\n");
    for (int c = 0; c < cpus; ++c) {
      const std::string d = "devices/system/cpu/cpu" + std::to_string(c) + "/cpufreq/";
      for (const char* f : {"cpuinfo_cur_freq", "cpuinfo_max_freq", "cpuinfo_min_freq",
                            "scaling_cur_freq", "scaling_max_freq", "scaling_min_freq"}) {
        Write(d + f, "1800000\n");
      }
      Write(d + "cpuinfo_transition_latency", "0\n");
      Write(d + "scaling_available_governors", "performance schedutil\n");
      Write(d + "scaling_driver", "acpi-cpufreq\n");
      Write(d + "scaling_governor", "schedutil\n");
      Write(d + "related_cpus", std::to_string(c) + "\n");
      Write(d + "scaling_setspeed", "<unsupported>\n");
      Write(d + "stats/total_trans", "21\n");
      // The figures agree with each other: three frequencies here head the three columns of
      // trans_table, whose cells 10 + 1 + 9 + 1 add up to the 21 of total_trans.
      Write(d + "stats/time_in_state", "3400000 51204\n1800000 1320\n800000 99\n");
      Write(d + "stats/trans_table",
            "   From  :    To\n         :   3400000   1800000    800000\n  3400000:         0      "
            "  10         1\n"
            "  1800000:         9         0         0\n   800000:         1         0         0\n");
    }
  }
  ~FakeSys() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  void Write(const std::string& rel, const std::string& content) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on the file
    // system before the next step.
    std::ofstream(p) << content;
  }
  fs::path root_;
};

void ReadCPUFreq(benchmark::State& state) {
  // The library may call this function several times per argument while it settles the iteration
  // count. A static tree is written once, on the first call, outside the timed loop, and removed
  // at exit.
  static const FakeSys sys(64);
  auto fs = korvane::procfs::NewFS(sys.root());
  if (!fs) {
    state.SkipWithError(fs.error().message.c_str());
    return;
  }
  const auto parallelism = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto slots = korvane::procfs::ReadCPUFreq(*fs, parallelism);
    if (!slots) state.SkipWithError(slots.error().message.c_str());
    benchmark::DoNotOptimize(slots);
  }
  state.counters["cpus"] = 64;
  // Reported beside the argument, so that a row can be told to run below, at or above the pool's
  // size.
  state.counters["pool"] = static_cast<double>(korvane::procfs::PoolSize());
}
// 1: serial; then the default bound (the pool's size) and a wider one.
BENCHMARK(ReadCPUFreq)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(9)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
