// KSMDCollector: the state of the kernel's same-page merging daemon, one
// sample per number file of /sys/kernel/mm/ksm. Its descriptors are fixed at
// construction and only read afterwards; Collect may run concurrently. Built
// once at start and owned by the registry.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

class KSMDCollector : public metrics::Metric {
 public:
  explicit KSMDCollector(const procfs::FS& sysfs);
  KSMDCollector(const KSMDCollector&) = delete;
  KSMDCollector& operator=(const KSMDCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string dir_;                                                   // <sys>/kernel/mm/ksm
  std::map<std::string, metrics::DescPtr, std::less<>> metricDescs_;  // by file name
  logging::DefaultLogger& logger_;
};

// Cannot fail and reads nothing.
std::unique_ptr<KSMDCollector> NewKSMDCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
