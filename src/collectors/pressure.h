// PressureCollector: the time tasks have waited for CPU, memory and I/O, and
// been stalled by interrupts, from the pressure stall files of
// /proc/pressure. A kernel without them (built without, or booted with
// psi=0) gives no families. Holds only immutable data and one flag;
// Collect may run concurrently.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// Whether a failed read of a pressure file means the host has no such
// information (ENOENT: no folder, or no irq file before Linux 6.1 or
// without interrupt time accounting; EOPNOTSUPP: booted with psi=0) rather
// than a failure.
bool PressureAbsent(int err_no);

class PressureCollector : public metrics::Metric {
 public:
  explicit PressureCollector(const procfs::FS& procfs);
  PressureCollector(const PressureCollector&) = delete;
  PressureCollector& operator=(const PressureCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  struct Resource {
    std::string path;  // <proc>/pressure/<name>
    std::string_view name;
    metrics::DescPtr some, full;  // null for a line not exported
  };
  std::array<Resource, 4> resources_;
  logging::DefaultLogger& logger_;
  // Set once the absence of pressure information has been logged, so that
  // it is said once and not at every scrape.
  mutable std::atomic<bool> told_absent_{false};
};

// Cannot fail and reads nothing.
std::unique_ptr<PressureCollector> NewPressureCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
