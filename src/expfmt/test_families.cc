/*
 * Builds the gathers that the module's tests run their writers over. A caller hands GatherFrom a
 * function that emits samples; it is wrapped as a collector, registered with a new registry and
 * gathered once, so no state passes from one gather to the next. The two fixed gathers go through
 * the same path, and Render then joins what a writer makes of each family.
 */
#include "expfmt/test_families.h"

#include <cmath>
#include <memory>
#include <string_view>

namespace korvane::expfmt::testing {
namespace {

using metrics::NewDesc;
using metrics::SampleSink;
using metrics::ValueKind;

// Lets a plain function stand in for a collector: each Collect runs it again on the sink it is
// given.
class FuncMetric : public metrics::Metric {
 public:
  explicit FuncMetric(std::function<void(SampleSink&)> f) : f_(std::move(f)) {}
  void Collect(SampleSink& sink) const override { f_(sink); }

 private:
  std::function<void(SampleSink&)> f_;
};

}  // namespace

// The registry and the function live only for this call, so callers may capture their local descs
// by reference.
metrics::Gathered GatherFrom(std::function<void(SampleSink&)> f) {
  metrics::ExpositionRegistry reg;
  reg.Register(std::make_shared<FuncMetric>(std::move(f)));
  return reg.Gather();
}

metrics::Gathered GatherRepresentative() {
  auto boot = NewDesc("node", "", "boot_time_seconds", "Node boot time, in unixtime.");
  auto buddy = NewDesc("node", "buddyinfo", "blocks", "Count of free blocks according to size.",
                       {"node", "zone", "size"});
  auto cpu = NewDesc("node", "cpu", "seconds_total", "Seconds the CPUs spent in each mode.",
                     {"cpu", "mode"});
  auto load1 = NewDesc("node", "", "load1", "1m load average.");
  auto mem_total =
      NewDesc("node", "memory", "MemTotal_bytes", "Memory information field MemTotal_bytes.");
  auto ksm = NewDesc("node", "ksmd", "sleep_seconds",
                     "Seconds between scans.\nA second line, a \\ and a \"quote\".");
  auto uname = NewDesc("node", "uname", "info",
                       "Labeled system information as provided by the uname system call.",
                       {"sysname", "release", "version", "machine", "nodename", "domainname"});
  auto pgfault = NewDesc("node", "vmstat", "pgfault", "/proc/vmstat information field pgfault.");
  auto freq = NewDesc("node", "cpu", "scaling_frequency_hertz",
                      "Current scaled CPU thread frequency in hertz.", {"cpu"});
  return GatherFrom([&](SampleSink& sink) {
    // Sizes 10, 9 and 0 are emitted out of text order, and the families below out of name order,
    // so the result does not simply follow the order of emission.
    sink.Emit(buddy, ValueKind::Gauge, 3, {"0", "DMA", "10"});
    sink.Emit(buddy, ValueKind::Gauge, 1, {"0", "DMA", "9"});
    sink.Emit(buddy, ValueKind::Gauge, 1234, {"0", "Normal", "0"});
    for (std::string_view c : {"0", "1", "10"}) {
      for (std::string_view m : {"user", "idle", "iowait"}) {
        // Both values stay in fixed form in the text format, whose decimal exponents run from -4
        // to 5: 123456.78 has exponent 5.
        sink.Emit(cpu, ValueKind::Counter, c == "0" ? 123456.78 : 0.01, {c, m});
      }
    }
    // Exponent -5 is just past the fixed range, so the text format writes 1e-05; 16777216000 below
    // becomes 1.6777216e+10.
    sink.Emit(ksm, ValueKind::Gauge, 0.00001);
    sink.Emit(load1, ValueKind::Gauge, 0.5);
    sink.Emit(mem_total, ValueKind::Gauge, 16777216000);
    sink.Emit(boot, ValueKind::Gauge, 1.8e9);
    sink.Emit(uname, ValueKind::Gauge, 1,
              {"Linux", "6.1.0-13-amd64", "#1 SMP PREEMPT_DYNAMIC \"quoted\" C:\\build", "x86_64",
               "host\nname", "(none)"});
    sink.Emit(pgfault, ValueKind::Untyped, 10000000);
    sink.Emit(freq, ValueKind::Gauge, std::nan(""), {"0"});
    // The text format writes negative zero as 0, whereas the wire form has to keep its sign.
    sink.Emit(freq, ValueKind::Gauge, -0.0, {"1"});
  });
}

metrics::Gathered GatherDistributions() {
  using metrics::Distribution;
  auto latency =
      NewDesc("", "", "http_request_duration_seconds", "Request latency.", {"path", "code"});
  auto rpc = NewDesc("", "", "rpc_seconds", "RPC latency.", {"service"});
  auto job = NewDesc("", "", "job.seconds", "h");
  return GatherFrom([&](SampleSink& sink) {
    const std::string_view server_error[] = {"/", "500"}, ok[] = {"/", "200"}, a[] = {"a"};
    sink.EmitDistribution(latency,
                          Distribution::Histogram(2, 7.5, {{1e-05, 0}, {0.5, 0}, {INFINITY, 2}}),
                          server_error);
    sink.EmitDistribution(
        latency, Distribution::Histogram(12, 3.25, {{1e-05, 1}, {0.5, 10}, {INFINITY, 12}}), ok);
    // The count takes four varint bytes in wire form and reads 3e+06 in text form.
    sink.EmitDistribution(rpc, Distribution::Summary(3000000, 1e6, {{0.5, 0.25}, {0.99, NAN}}), a);
    sink.EmitDistribution(job, Distribution::Histogram(0, 0, {{1, 0}, {INFINITY, 0}}), {});
  });
}

// Adds nothing between families, so the writer itself must mark where each one ends. No families
// give an empty string.
std::string Render(const metrics::Gathered& g,
                   const std::function<void(std::string&, const metrics::MetricFamily&)>& write) {
  std::string out;
  for (const metrics::MetricFamily& f : g.families) write(out, f);
  return out;
}

}  // namespace korvane::expfmt::testing
