// MemoryCollector: the known fields of /proc/meminfo as gauges, sizes in
// bytes. Holds only immutable data after construction; Collect may run
// concurrently. Built once at start and owned by the registry.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/meminfo.h"

namespace korvane::collectors {

class MemoryCollector : public metrics::Metric {
 public:
  explicit MemoryCollector(procfs::FS procfs);
  MemoryCollector(const MemoryCollector&) = delete;
  MemoryCollector& operator=(const MemoryCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  // Fails with "failed to get memory info: %w".
  Status getMemInfo(procfs::Meminfo& out) const;

  procfs::FS procfs_;
  std::vector<metrics::DescPtr> descs_;  // one per row of procfs::kMeminfoFields
  logging::DefaultLogger& logger_;
};

// Returns null, after logging "failed to open procfs", when /proc cannot be
// opened.
std::unique_ptr<MemoryCollector> NewMemoryCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
