// BuddyInfoCollector: the buddy allocator's free blocks per node, zone and
// order, from /proc/buddyinfo. Holds only immutable data; Collect may run
// concurrently.
#pragma once

#include <memory>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

class BuddyInfoCollector : public metrics::Metric {
 public:
  explicit BuddyInfoCollector(procfs::FS fs);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  procfs::FS fs_;
  metrics::DescPtr desc_;
  logging::DefaultLogger& logger_;
};

// Returns null, after logging "failed to open procfs", when /proc cannot be
// opened.
std::unique_ptr<BuddyInfoCollector> NewBuddyInfoCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
