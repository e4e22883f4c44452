// CPUFreqCollector: current, minimum and maximum hardware and scaling
// frequencies per CPU in hertz, and which governor is in force, from the
// cpufreq directories of /sys. Holds only immutable data after construction;
// Collect may run concurrently (the per-CPU reads share a bounded worker
// pool, see procfs/parallel.h). Built once at start and owned by the registry.
#pragma once

#include <cstddef>
#include <memory>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/cpufreq.h"
#include "procfs/fs.h"

namespace korvane::collectors {

class CPUFreqCollector : public metrics::Metric {
 public:
  explicit CPUFreqCollector(procfs::FS fs,
                            std::size_t parallelism = procfs::DefaultCPUFreqParallelism());
  CPUFreqCollector(const CPUFreqCollector&) = delete;
  CPUFreqCollector& operator=(const CPUFreqCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  procfs::FS fs_;
  std::size_t parallelism_;
  metrics::DescPtr cpuFreqHertz_;
  metrics::DescPtr cpuFreqMin_;
  metrics::DescPtr cpuFreqMax_;
  metrics::DescPtr cpuFreqScalingFreq_;
  metrics::DescPtr cpuFreqScalingFreqMin_;
  metrics::DescPtr cpuFreqScalingFreqMax_;
  metrics::DescPtr cpuFreqScalingGovernor_;
  logging::DefaultLogger& logger_;
};

// Opens /sys under the given roots. Returns null, after logging "failed to
// open sysfs", when it cannot be opened.
std::unique_ptr<CPUFreqCollector> NewCPUFreqCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
