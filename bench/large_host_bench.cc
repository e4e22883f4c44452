// A host with 512 CPUs, as a fixture tree: what one scrape costs per sample
// and per file, in this process, through the collectors of the binary.
//
//   large_host_bench [--scrapes N] [--only reopen|unkept|kept|replay|gzip]
//
// Three measurements, each after a warm-up scrape:
//   replay   gather + encode (text) of the fixture's samples without any file
//            reading: a collector re-sends the samples one real scrape sent.
//            CPU time per sample and heap allocations per sample.
//   reopen   a whole scrape (collectors reading the fixture, gather, text
//            encoding) with every file opened afresh.
//   unkept   the same with room to keep descriptors but the fixture on an
//            ordinary file system, as the binary runs over such a tree:
//            every file is still opened afresh, after the kept table has
//            been asked for it and has declined it.
//   kept     the same with the descriptors kept between scrapes. Kept
//            descriptors are for proc and sysfs files only; this program
//            reports the fixture tree as sysfs so that its files are kept.
//            Measured with the pread reader, then with the io_uring reader
//            (one submission per gather), with the memory a gather's batch
//            holds.
//   gzip     libdeflate's levels 1-9 on the fixture's text body and on this
//            host's (the default collectors): CPU per body (median of 5
//            rounds) and bytes out. Not run unless asked for.
// User and system CPU per scrape come from getrusage (all threads, the
// cpufreq reading runs on a pool). For system calls per scrape run one mode
// under `strace -f -c` with two --scrapes counts and divide the difference.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/count_allocs.h"
#include "collectors/register.h"
#include "expfmt/compress.h"
#include "expfmt/expfmt.h"
#include "metrics/gather.h"
#include "metrics/registry.h"
#include "procfs/batch.h"
#include "procfs/kept.h"

namespace {

std::atomic<bool> g_fixture_is_sysfs{false};

}  // namespace

// Takes the place of the C library's fstatfs in this program, so that the
// fixture tree can pass for sysfs when kept descriptors are measured.
extern "C" int fstatfs(int fd, struct statfs* buf) {
  const int rc = static_cast<int>(::syscall(SYS_fstatfs, fd, buf));
  if (rc == 0 && g_fixture_is_sysfs.load(std::memory_order_relaxed)) buf->f_type = 0x62656572;
  return rc;
}

namespace {

using korvane::metrics::ValueKind;
namespace fs = std::filesystem;

constexpr int kCPUs = 512;

size_t g_files = 0;

void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ++g_files;
}

std::string Slurp(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// /proc files of this host where their content does not depend on the CPU
// count; /proc/stat and the per-CPU /sys files made for 512 CPUs.
void WriteFixture(const fs::path& root) {
  for (const char* f : {"meminfo", "loadavg", "vmstat", "buddyinfo"}) {
    Write(root / "proc" / f, Slurp((std::string("/proc/") + f).c_str()));
  }
  std::string stat = "cpu  1 2 3 4 5 6 7 8 9 10\n";
  for (int c = 0; c < kCPUs; ++c) {
    stat += fmt::format("cpu{} {} 0 {} {} 0 0 0 0 0 0\n", c, 100 * c + 1, c, 1000 + c);
    const fs::path dir = root / fmt::format("sys/devices/system/cpu/cpu{}", c);
    // Every file of a working frequency driver: without one of the texts the
    // whole reading fails at each scrape and the figures would price a
    // failure, not the reading.
    for (const char* f : {"scaling_cur_freq", "scaling_min_freq", "scaling_max_freq",
                          "cpuinfo_cur_freq", "cpuinfo_min_freq", "cpuinfo_max_freq"}) {
      Write(dir / "cpufreq" / f, fmt::format("{}\n", 1000000 + c));
    }
    Write(dir / "cpufreq/cpuinfo_transition_latency", "0\n");
    for (const char* f : {"scaling_available_governors", "scaling_governor"}) {
      Write(dir / "cpufreq" / f, "performance\n");
    }
    Write(dir / "cpufreq/scaling_driver", "acpi-cpufreq\n");
    Write(dir / "cpufreq/related_cpus", fmt::format("{}\n", c));
    Write(dir / "cpufreq/scaling_setspeed", "<unsupported>\n");
    if (c != 0) Write(dir / "online", "1\n");
    Write(dir / "thermal_throttle/core_throttle_count", "0\n");
    Write(dir / "thermal_throttle/package_throttle_count", "0\n");
    Write(dir / "topology/physical_package_id", fmt::format("{}\n", c / 64));
    Write(dir / "topology/core_id", fmt::format("{}\n", c % 64));
  }
  std::string intr = "intr 123456";
  for (int i = 0; i < 4096; ++i) intr += " 0";
  stat += intr + "\nctxt 1\nbtime 2\nprocesses 3\nprocs_running 4\nprocs_blocked 5\n";
  stat += "softirq 10 1 2 3 4 5 6 7 8 9 10\n";
  Write(root / "proc/stat", stat);
  Write(root / "sys/devices/system/cpu/offline", "\n");
}

// The samples of one scrape, sent again at every Collect.
class Replay : public korvane::metrics::Metric {
 public:
  struct Recorded {
    korvane::metrics::DescPtr desc;
    ValueKind kind;
    double value;
    std::vector<std::string> values;  // in the descriptor's variable label order
  };

  explicit Replay(const korvane::metrics::Gathered& g) {
    for (const auto& f : g.families) {
      for (const auto& s : f.samples) {
        Recorded r{s.desc_ptr(), s.kind(), s.value(), {}};
        for (const std::string& name : s.desc().variable_labels()) {
          for (const auto& l : s.labels()) {
            if (l.name == name) r.values.push_back(l.value);
          }
        }
        samples_.push_back(std::move(r));
      }
    }
  }

  void Collect(korvane::metrics::SampleSink& sink) const override {
    for (const Recorded& r : samples_) {
      const auto& v = r.values;
      switch (v.size()) {
        case 0:
          sink.Emit(r.desc, r.kind, r.value);
          break;
        case 1:
          sink.Emit(r.desc, r.kind, r.value, {v[0]});
          break;
        case 2:
          sink.Emit(r.desc, r.kind, r.value, {v[0], v[1]});
          break;
        case 3:
          sink.Emit(r.desc, r.kind, r.value, {v[0], v[1], v[2]});
          break;
        case 4:
          sink.Emit(r.desc, r.kind, r.value, {v[0], v[1], v[2], v[3]});
          break;
        case 5:
          sink.Emit(r.desc, r.kind, r.value, {v[0], v[1], v[2], v[3], v[4]});
          break;
        case 6:
          sink.Emit(r.desc, r.kind, r.value, {v[0], v[1], v[2], v[3], v[4], v[5]});
          break;
        default:
          std::fprintf(stderr, "sample with more than 6 labels\n");
          std::abort();
      }
    }
  }

 private:
  std::vector<Recorded> samples_;
};

size_t CountSamples(const korvane::metrics::Gathered& g) {
  size_t n = 0;
  for (const auto& f : g.families) n += f.samples.size();
  return n;
}

// Gathers and encodes as text, the body drained in chunks like a response's.
// Returns the samples; aborts on a gathering or encoding error.
size_t ScrapeOnce(const korvane::metrics::ExpositionRegistry& reg, size_t* body_bytes = nullptr) {
  static const auto format = korvane::expfmt::NegotiateFormat("text/plain;version=0.0.4");
  const korvane::metrics::Gathered g = reg.Gather();
  if (g.error) {
    std::fprintf(stderr, "gathering failed: %s\n", g.error->message.c_str());
    std::abort();
  }
  auto enc = korvane::expfmt::NewBodyEncoder(format, korvane::expfmt::Encoding::Identity);
  size_t bytes = 0;
  for (const auto& f : g.families) {
    if (!enc->AddFamily(f)) std::abort();
    if (enc->output().size() >= 16 * 1024) {
      bytes += enc->output().size();
      enc->output().clear();
    }
  }
  if (!enc->Finish()) std::abort();
  bytes += enc->output().size();
  if (body_bytes) *body_bytes = bytes;
  return CountSamples(g);
}

struct Usage {
  double user = 0, system = 0, thread = 0;
  uint64_t allocs = 0;
};

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

Usage Now() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return {Seconds(ru.ru_utime), Seconds(ru.ru_stime),
          static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9,
          korvane::bench::Allocations()};
}

// Runs scrapes and prints CPU and allocations per scrape, per sample and per
// file. Returns the user CPU seconds per sample (of this thread for a replay).
double Measure(const char* name, const korvane::metrics::ExpositionRegistry& reg, long scrapes,
               bool whole) {
  size_t bytes = 0;
  const size_t samples = ScrapeOnce(reg, &bytes);  // warm: stores, kept descriptors, caches
  const Usage a = Now();
  for (long i = 0; i < scrapes; ++i) ScrapeOnce(reg);
  const Usage b = Now();
  const double n = static_cast<double>(scrapes), per_sample = n * static_cast<double>(samples);
  if (!whole) {
    std::printf(
        "%-7s %zu samples, %zu body bytes: gather + encode %.1f ns CPU per sample, %.3f "
        "allocations per "
        "sample (%.1f per scrape)\n",
        name, samples, bytes, (b.thread - a.thread) / per_sample * 1e9,
        static_cast<double>(b.allocs - a.allocs) / per_sample,
        static_cast<double>(b.allocs - a.allocs) / n);
    return (b.thread - a.thread) / per_sample;
  }
  std::printf(
      "%-13s %zu samples, %zu files: per scrape %.2f ms user + %.2f ms system; %.1f ns user per "
      "sample, "
      "%.2f us system per file; %.2f allocations per sample; %zu descriptors kept\n",
      name, samples, g_files, (b.user - a.user) / n * 1e3, (b.system - a.system) / n * 1e3,
      (b.user - a.user) / per_sample * 1e9,
      (b.system - a.system) / n / static_cast<double>(g_files) * 1e6,
      static_cast<double>(b.allocs - a.allocs) / per_sample,
      korvane::procfs::KeptFiles::Get().size());
  return (b.user - a.user) / per_sample;
}

// The text body of one scrape, uncompressed.
std::string TextBody(const korvane::metrics::ExpositionRegistry& reg) {
  const korvane::metrics::Gathered g = reg.Gather();
  auto enc =
      korvane::expfmt::NewBodyEncoder(korvane::expfmt::NegotiateFormat("text/plain;version=0.0.4"),
                                      korvane::expfmt::Encoding::Identity);
  for (const auto& f : g.families) {
    if (!enc->AddFamily(f)) std::abort();
  }
  if (!enc->Finish()) std::abort();
  return std::move(enc->output());
}

// Compresses the body as a gzip response does; the compressed size.
size_t Gzip(const std::string& body, int level) {
  auto c = korvane::expfmt::NewCompressor(korvane::expfmt::Encoding::Gzip, level);
  if (!c) std::abort();
  std::string out;
  if (!(*c)->Write(body, out) || !(*c)->Finish(out)) std::abort();
  return out.size();
}

void MeasureGzipLevels(const char* name, const std::string& body, long reps) {
  std::printf("%s: %zu bytes of text\n", name, body.size());
  std::printf("  level   bytes out   ratio   us CPU per body (median of 5 rounds of %ld)\n", reps);
  for (int level = korvane::expfmt::kMinGzipLevel; level <= korvane::expfmt::kMaxGzipLevel;
       ++level) {
    const size_t out = Gzip(body, level);  // warm: the thread's compressor
    std::vector<double> rounds;
    for (int r = 0; r < 5; ++r) {
      const double a = Now().thread;
      for (long i = 0; i < reps; ++i) Gzip(body, level);
      rounds.push_back((Now().thread - a) / static_cast<double>(reps) * 1e6);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("  %5d %11zu %6.2f%% %10.1f\n", level, out,
                100.0 * static_cast<double>(out) / static_cast<double>(body.size()), rounds[2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long scrapes = 20;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--scrapes" && i + 1 < argc) {
      scrapes = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--scrapes N] [--only reopen|unkept|kept|replay|gzip]\n",
                   argv[0]);
      return 2;
    }
  }
  if (scrapes < 1) scrapes = 1;
  char tmpl[] = "/tmp/large_host_bench_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  WriteFixture(root);

  korvane::metrics::Registry collectors;
  korvane::collectors::RegisterAll(collectors, {(root / "proc").string(), (root / "sys").string()});
  korvane::metrics::ExpositionRegistry whole;
  whole.Register(std::shared_ptr<const korvane::metrics::Metric>(
      &collectors, [](const korvane::metrics::Metric*) {}));

  if (only == "gzip") {
    MeasureGzipLevels("512-CPU fixture", TextBody(whole), scrapes * 5);
    korvane::metrics::Registry host_collectors;
    korvane::collectors::RegisterAll(host_collectors, {});
    korvane::metrics::ExpositionRegistry host;
    host.Register(std::shared_ptr<const korvane::metrics::Metric>(
        &host_collectors, [](const korvane::metrics::Metric*) {}));
    MeasureGzipLevels("this host", TextBody(host), scrapes * 50);
    fs::remove_all(root);
    return 0;
  }

  auto& kept = korvane::procfs::KeptFiles::Get();
  double reopen_user = 0, kept_user = 0;
  if (only.empty() || only == "reopen") {
    kept.SetLimit(0);
    reopen_user = Measure("reopen", whole, scrapes, true);
  }
  // Room for every file of the fixture, within the open file limit.
  auto make_room = [&kept] {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    kept.SetLimit(rl.rlim_cur > 512 ? static_cast<size_t>(rl.rlim_cur) - 256 : 0);
  };
  if (only.empty() || only == "unkept") {
    make_room();
    Measure("unkept", whole, scrapes, true);
    kept.SetLimit(0);
  }
  if (only.empty() || only == "kept") {
    make_room();
    g_fixture_is_sysfs = true;
    kept_user = Measure("kept", whole, scrapes, true);
    // The reader is chosen once per process: the pread one first.
    const std::string pread_body = TextBody(whole);
    if (korvane::procfs::ChooseKernelFileReader(true).reader ==
        korvane::procfs::KernelFileReader::kIoUring) {
      Measure("kept+io_uring", whole, scrapes, true);
      // The fixture does not change, so both readers must give the same body.
      std::printf("text body with the io_uring reader: %s\n",
                  TextBody(whole) == pread_body ? "the same bytes as with pread" : "DIFFERENT");
      ScrapeOnce(whole);
      const korvane::procfs::ReadBatch batch;
      std::printf("one gather's batch: %zu files in %.1f KiB\n", batch.size(),
                  static_cast<double>(batch.bytes()) / 1024);
    } else {
      std::printf("kept+io_uring: io_uring is refused here\n");
    }
    g_fixture_is_sysfs = false;
    kept.SetLimit(0);
    kept.Clear();
  }
  if (only.empty() || only == "replay") {
    korvane::metrics::ExpositionRegistry replay;
    replay.Register(std::make_shared<Replay>(whole.Gather()));
    const double replay_cpu = Measure("replay", replay, scrapes * 5, false);
    if (reopen_user > 0 && kept_user > 0) {
      std::printf(
          "whole scrape, user CPU per sample against gather + encode: reopen x%.1f, kept x%.1f\n",
          reopen_user / replay_cpu, kept_user / replay_cpu);
    }
  }
  fs::remove_all(root);
  return 0;
}
