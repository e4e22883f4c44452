#include "collectors/pressure.h"

#include <cerrno>
#include <tuple>
#include <utility>

#include "collectors/common.h"
#include "procfs/pressure.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

// A pressure file is two lines of about 60 bytes.
constexpr std::size_t kMaxPressureBytes = 4096;

metrics::DescPtr Desc(std::string_view name, std::string_view help) {
  return metrics::NewDesc(kNamespace, "pressure", name, std::string(help));
}

}  // namespace

bool PressureAbsent(int err_no) { return err_no == ENOENT || err_no == EOPNOTSUPP; }

// A "some" line counts the time at least one task waited; a "full" line the
// time all non-idle tasks were stalled at once, so that no work was done. The
// cpu file's full line (Linux 5.13) is always 0 for the whole host, and is
// not sent.
PressureCollector::PressureCollector(const procfs::FS& procfs)
    : resources_{{
          {procfs.Path("pressure/cpu"), "cpu",
           Desc("cpu_waiting_seconds_total",
                "Total time in seconds that processes have waited for CPU time."),
           nullptr},
          {procfs.Path("pressure/memory"), "memory",
           Desc("memory_waiting_seconds_total",
                "Total time in seconds that processes have waited for memory."),
           Desc("memory_stalled_seconds_total",
                "Total time in seconds that no process could make progress for want of memory.")},
          {procfs.Path("pressure/io"), "io",
           Desc("io_waiting_seconds_total",
                "Total time in seconds that processes have waited due "
                "to I/O."),
           Desc("io_stalled_seconds_total",
                "Total time in seconds that no process could make progress due to I/O.")},
          {procfs.Path("pressure/irq"), "irq", nullptr,
           Desc("irq_stalled_seconds_total",
                "Total time in seconds that no process could run because the CPUs were handling "
                "interrupts.")},
      }},
      logger_(logging::Default()) {}

std::unique_ptr<PressureCollector> NewPressureCollector(const procfs::Roots& roots) {
  return std::make_unique<PressureCollector>(procfs::UncheckedFS(roots.proc));
}

void PressureCollector::Collect(metrics::SampleSink& sink) const {
  std::string buf;
  bool any = false;
  auto fail = [&](const Resource& r, const Error& error) {
    logger_.Error("Error reading pressure stall information",
                  {{"resource", r.name}, {"error", error}});
    sink.Failed();
  };
  for (const Resource& r : resources_) {
    // /proc/pressure/memory:
    //   some avg10=0.16 avg60=0.11 avg300=0.06 total=25883218
    //   full avg10=0.04 avg60=0.04 avg300=0.00 total=4458050
    if (const procfs::ReadFault fault = procfs::ProbeFileInto(r.path, buf, kMaxPressureBytes);
        fault.failed) {
      if (PressureAbsent(fault.err_no)) continue;
      any = true;
      fail(r, fault.ToError(r.path));
      continue;
    }
    any = true;
    const auto totals = procfs::ParsePressure(r.path, buf);
    if (!totals) {
      fail(r, totals.error());
      continue;
    }
    for (const auto& [desc, total, kind] : {std::tuple{&r.some, &totals->some_us, "some"},
                                            std::tuple{&r.full, &totals->full_us, "full"}}) {
      if (*desc == nullptr) continue;
      if (!*total) {
        fail(r, Error(r.path + ": no " + kind + " line"));
        continue;
      }
      sink.Emit(*desc, metrics::ValueKind::Counter, static_cast<double>(**total) / 1e6);
    }
  }
  if (!any && !told_absent_.exchange(true, std::memory_order_relaxed)) {
    logger_.Debug("No pressure stall information: the kernel has none, or was booted with psi=0",
                  {{"path", resources_[0].path}});
  }
}

}  // namespace korvane::collectors
