// CPUVulnerabilitiesCollector: the kernel's verdict on each CPU hardware
// vulnerability, one information sample per file of
// /sys/devices/system/cpu/vulnerabilities. Opens /sys afresh at every scrape
// and keeps nothing mutable; Collect may run concurrently. Built once at start
// and owned by the registry.
#pragma once

#include <memory>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

class CPUVulnerabilitiesCollector : public metrics::Metric {
 public:
  explicit CPUVulnerabilitiesCollector(procfs::FS sysfs);
  CPUVulnerabilitiesCollector(const CPUVulnerabilitiesCollector&) = delete;
  CPUVulnerabilitiesCollector& operator=(const CPUVulnerabilitiesCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  procfs::FS sysfs_;  // checked afresh at every scrape
  metrics::DescPtr desc_;
  logging::DefaultLogger& logger_;
};

// Cannot fail and opens nothing.
std::unique_ptr<CPUVulnerabilitiesCollector> NewCPUVulnerabilitiesCollector(
    const procfs::Roots& roots = {});

}  // namespace korvane::collectors
