// Gather + encode of one scrape without file I/O: 306 samples in 26
// families shaped like a small host's scrape (labels cpu, mode, node, zone).
//
// Counters:
//   time_per_sample    CPU time per iteration divided by the samples encoded
//   encode_allocs_per_sample / encode_allocs_per_response
//                      operator new calls while families are added and the
//                      body is finished (the encode path)
//   setup_allocs_per_response
//                      operator new calls to make the BodyEncoder
//   gather_allocs_per_sample
//                      operator new calls inside Gather (GatherEncode only)
// zlib and zstd allocate with malloc, which is not counted: pooled gzip
// streams allocate nothing per response once warm, a zstd context is made
// per response.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/count_allocs.h"
#include "expfmt/expfmt.h"
#include "metrics/gather.h"

namespace {

using korvane::expfmt::Encoding;
using korvane::metrics::DescPtr;
using korvane::metrics::NewDesc;
using korvane::metrics::SampleSink;
using korvane::metrics::ValueKind;

// A collector standing in for the real ones: descriptors made once, samples
// built and sent at each Collect, as the collectors do.
class ScrapeLike : public korvane::metrics::Metric {
 public:
  // Each CPU sends 25 samples: 8 modes, 2 guest, 1 frequency, 1 online, 1 throttle, 2 governor and
  // 10 softirq. Ten CPUs give 250; 6 vulnerabilities, 33 buddy blocks, numa, uname, 6 memory, 7
  // plain and 2 vmstat values bring it to 306. A change here or in Collect makes the figures in
  // the comments stale.
  static constexpr int kCPUs = 10;  // 306 samples in 26 families

  // The label names given here fix the order in which Collect must pass its label values, since
  // Emit takes them by position.
  ScrapeLike() {
    cpu_seconds_ = NewDesc("node", "cpu", "seconds_total", "Seconds the CPUs spent in each mode.",
                           {"cpu", "mode"});
    guest_ = NewDesc("node", "cpu", "guest_seconds_total", "Seconds the CPUs spent in guests.",
                     {"cpu", "mode"});
    freq_ = NewDesc("node", "cpu", "scaling_frequency_hertz",
                    "Current scaled CPU thread frequency in hertz.", {"cpu"});
    online_ =
        NewDesc("node", "cpu", "online", "CPUs that are online and being scheduled.", {"cpu"});
    throttles_ = NewDesc("node", "cpu", "core_throttles_total",
                         "Number of times this CPU core has been throttled.", {"core", "package"});
    governor_ = NewDesc("node", "cpu", "scaling_governor",
                        "Current enabled CPU frequency governor.", {"cpu", "governor"});
    vuln_ = NewDesc("node", "cpu", "vulnerabilities_info",
                    "Details of each CPU vulnerability reported by sysfs.",
                    {"codename", "state", "mitigation"});
    buddy_ = NewDesc("node", "buddyinfo", "blocks", "Count of free blocks according to size.",
                     {"node", "zone", "size"});
    numa_ = NewDesc("node", "memory_numa", "numa_hit_total",
                    "Memory information field numa_hit_total.", {"node"});
    softirqs_ =
        NewDesc("node", "softirqs", "functions_total", "Softirq counts per CPU.", {"cpu", "type"});
    uname_ = NewDesc("node", "uname", "info",
                     "Labeled system information as provided by the uname system call.",
                     {"sysname", "release", "version", "machine", "nodename", "domainname"});
    // One descriptor per name: these 6, the 7 plain and the 2 vmstat ones are families of a single
    // sample, which with the 11 labelled descriptors above makes 26.
    for (const char* name : {"MemTotal_bytes", "MemFree_bytes", "MemAvailable_bytes",
                             "Buffers_bytes", "Cached_bytes", "Active_bytes"}) {
      memory_.push_back(
          NewDesc("node", "memory", name, std::string("Memory information field ") + name + "."));
    }
    for (const char* name : {"load1", "load5", "load15", "boot_time_seconds",
                             "context_switches_total", "forks_total", "intr_total"}) {
      plain_.push_back(NewDesc("node", "", name, std::string("Plain value ") + name + "."));
    }
    for (const char* name : {"pgfault", "pgmajfault"}) {
      vmstat_.push_back(NewDesc("node", "vmstat", name,
                                std::string("/proc/vmstat information field ") + name + "."));
    }
    // Made once, so that Collect passes existing strings as CPU labels and the gather count is not
    // raised by number formatting.
    for (int c = 0; c < kCPUs; ++c) cpus_.push_back(std::to_string(c));
  }

  // Samples go out CPU by CPU, so those of one family arrive interleaved with others, and grouping
  // them is part of the cost of Gather.
  void Collect(SampleSink& sink) const override {
    static constexpr const char* kModes[] = {"user",   "nice", "system",  "idle",
                                             "iowait", "irq",  "softirq", "steal"};
    static constexpr const char* kSoftirqs[] = {"HI",       "TIMER",   "NET_TX", "NET_RX",  "BLOCK",
                                                "IRQ_POLL", "TASKLET", "SCHED",  "HRTIMER", "RCU"};
    // A running value gives the samples differing digits to format. It starts afresh at each call:
    // the first mode of CPU 0 is 1234.5 + 17.25 = 1251.75 in every scrape, so the bodies of
    // successive iterations carry the same numbers.
    double v = 1234.5;
    for (size_t c = 0; c < cpus_.size(); ++c) {
      const std::string& cpu = cpus_[c];
      for (const char* m : kModes)
        sink.Emit(cpu_seconds_, ValueKind::Counter, v += 17.25, {cpu, m});
      sink.Emit(guest_, ValueKind::Counter, 0, {cpu, "user"});
      sink.Emit(guest_, ValueKind::Counter, 0, {cpu, "nice"});
      // Ten-digit values that differ per CPU: CPU 3 reports 2403000000.
      sink.Emit(freq_, ValueKind::Gauge, 2.4e9 + static_cast<double>(c) * 1e6, {cpu});
      sink.Emit(online_, ValueKind::Gauge, 1, {cpu});
      sink.Emit(throttles_, ValueKind::Counter, 0, {cpu, "0"});
      sink.Emit(governor_, ValueKind::Gauge, 1, {cpu, "performance"});
      sink.Emit(governor_, ValueKind::Gauge, 0, {cpu, "powersave"});
      for (const char* t : kSoftirqs) sink.Emit(softirqs_, ValueKind::Counter, v += 3, {cpu, t});
    }
    for (const char* vname : {"spectre_v1", "spectre_v2", "meltdown", "mds", "l1tf", "retbleed"}) {
      sink.Emit(vuln_, ValueKind::Gauge, 1,
                {vname, "mitigation", "Mitigation: usercopy/swapgs barriers"});
    }
    for (const char* zone : {"DMA", "DMA32", "Normal"}) {
      for (int order = 0; order < 11; ++order) {
        // Three zones of 11 orders give 33 samples with values from 0 to 70. The order's text is
        // at most two characters, which common standard libraries hold inside the string object,
        // without a counted allocation.
        sink.Emit(buddy_, ValueKind::Gauge, order * 7.0, {"0", zone, std::to_string(order)});
      }
    }
    sink.Emit(numa_, ValueKind::Counter, 123456789, {"0"});
    sink.Emit(uname_, ValueKind::Gauge, 1,
              {"Linux", "6.1.0-13-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1", "x86_64",
               "bench", "(none)"});
    for (const DescPtr& d : memory_) sink.Emit(d, ValueKind::Gauge, 16777216000);
    for (const DescPtr& d : plain_) sink.Emit(d, ValueKind::Gauge, 0.52);
    for (const DescPtr& d : vmstat_) sink.Emit(d, ValueKind::Untyped, 98765432);
  }

 private:
  DescPtr cpu_seconds_, guest_, freq_, online_, throttles_, governor_, vuln_, buddy_, numa_,
      softirqs_, uname_;
  std::vector<DescPtr> memory_, plain_, vmstat_;
  std::vector<std::string> cpus_;
};

// Both benchmarks share one registry, filled inside the initializer, so a caller cannot see it
// without its collector. It is never deleted, which leaves no destruction order to care about at
// exit.
korvane::metrics::ExpositionRegistry& Registry() {
  static auto* reg = [] {
    auto* r = new korvane::metrics::ExpositionRegistry;
    r->Register(std::make_shared<ScrapeLike>());
    return r;
  }();
  return *reg;
}

// Counted from the gathered result rather than assumed to be 306, so the per-sample figures stay
// right when the collector changes.
size_t CountSamples(const korvane::metrics::Gathered& g) {
  size_t n = 0;
  for (const auto& f : g.families) n += f.samples.size();
  return n;
}

// What a response sends after its headers: the sender drains output() once
// it holds a chunk's worth.
constexpr size_t kChunkBytes = 16 * 1024;

// Sums over all iterations of a run; Report does the division.
struct Allocs {
  uint64_t setup = 0, encode = 0, gather = 0;
};

// Encodes one response the way a sender would and adds its allocations to a, splitting them at t1
// into making the encoder and using it. Returns the size of the encoded body, after compression if
// there is any.
size_t EncodeOnce(const korvane::metrics::Gathered& g,
                  const korvane::expfmt::NegotiatedFormat& format, Encoding encoding, Allocs& a) {
  uint64_t t0 = korvane::bench::Allocations();
  auto enc = korvane::expfmt::NewBodyEncoder(format, encoding);
  uint64_t t1 = korvane::bench::Allocations();
  size_t sent = 0;
  for (const auto& f : g.families) {
    // A failed encode stops the program, since its figures would price an incomplete body.
    if (!enc->AddFamily(f)) std::abort();
    // Tested between families only, so a drained piece can be larger than 16 KiB: 16000 bytes held
    // plus a 3000-byte family leave as one piece of 19000.
    if (enc->output().size() >= kChunkBytes) {
      sent += enc->output().size();
      benchmark::DoNotOptimize(enc->output().data());
      enc->output().clear();
    }
  }
  if (!enc->Finish()) std::abort();
  // What Finish added and what stayed below the chunk size is still in the buffer; without this
  // the returned size would be short.
  sent += enc->output().size();
  benchmark::DoNotOptimize(enc->output().data());
  uint64_t t2 = korvane::bench::Allocations();
  a.setup += t1 - t0;
  a.encode += t2 - t1;
  return sent;
}

// Args selects these by index, so the order here and the numbers there must change together.
const char* const kAccept[] = {
    "text/plain;version=0.0.4",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
};

void Report(benchmark::State& state, size_t samples, const Allocs& a, size_t bytes, bool gathered) {
  const double iters = static_cast<double>(state.iterations());
  const double per_sample = iters * static_cast<double>(samples);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["body_bytes"] = static_cast<double>(bytes);
  // Seconds per sample, printed with an SI prefix ("85.2ns").
  state.counters["time_per_sample"] = benchmark::Counter(
      static_cast<double>(samples),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["encode_allocs_per_sample"] = static_cast<double>(a.encode) / per_sample;
  state.counters["encode_allocs_per_response"] = static_cast<double>(a.encode) / iters;
  state.counters["setup_allocs_per_response"] = static_cast<double>(a.setup) / iters;
  // Left out for BM_EncodeOnly, which gathers before its loop and would otherwise show a
  // misleading zero.
  if (gathered)
    state.counters["gather_allocs_per_sample"] = static_cast<double>(a.gather) / per_sample;
}

// Args: index into kAccept, Encoding.
void BM_GatherEncode(benchmark::State& state) {
  // Negotiated before the loop: neither its time nor its allocations enter the figures.
  const auto format = korvane::expfmt::NegotiateFormat(kAccept[state.range(0)]);
  const auto encoding = static_cast<Encoding>(state.range(1));
  Allocs a;
  size_t samples = 0, bytes = 0;
  for (auto _ : state) {
    uint64_t g0 = korvane::bench::Allocations();
    // Destroyed at the end of each iteration, so the timed part also includes freeing the gathered
    // samples, which BM_EncodeOnly does not pay.
    const korvane::metrics::Gathered g = Registry().Gather();
    // Read directly after Gather, before anything else can allocate on this thread. The counter
    // covers the whole process, so work that Gather hands to other threads would be counted too.
    a.gather += korvane::bench::Allocations() - g0;
    samples = CountSamples(g);
    bytes = EncodeOnce(g, format, encoding, a);
  }
  Report(state, samples, a, bytes, true);
}

void BM_EncodeOnly(benchmark::State& state) {
  const auto format = korvane::expfmt::NegotiateFormat(kAccept[state.range(0)]);
  const auto encoding = static_cast<Encoding>(state.range(1));
  // Gathered once and then only read: EncodeOnce takes it by const reference, so every iteration
  // encodes the same samples.
  const korvane::metrics::Gathered g = Registry().Gather();
  if (g.error) std::abort();
  const size_t samples = CountSamples(g);
  Allocs a;
  size_t bytes = 0;
  for (auto _ : state) bytes = EncodeOnce(g, format, encoding, a);
  Report(state, samples, a, bytes, false);
}

// Each pair is an index into kAccept and an Encoding. The compressed encodings run with the text
// format only; the three protobuf forms are measured uncompressed.
void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"fmt", "enc"});
  b->Args({0, static_cast<int>(Encoding::Identity)});  // text + identity
  b->Args({0, static_cast<int>(Encoding::Gzip)});      // text + gzip
  b->Args({0, static_cast<int>(Encoding::Zstd)});      // text + zstd
  b->Args({1, static_cast<int>(Encoding::Identity)});  // protobuf delimited
  b->Args({2, static_cast<int>(Encoding::Identity)});  // protobuf text
  b->Args({3, static_cast<int>(Encoding::Identity)});  // protobuf compact text
}

// The same argument list for both, so that rows pair up and their difference is the price of
// gathering and freeing the samples.
BENCHMARK(BM_GatherEncode)->Apply(Args);
BENCHMARK(BM_EncodeOnly)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
