// StatCollector: the kernel-wide counters of /proc/stat (interrupts, context
// switches, forks, boot time, process counts, softirqs per vector). Holds only
// immutable data; Collect may run concurrently.
#pragma once

#include <array>
#include <memory>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/stat.h"

namespace korvane::collectors {

class StatCollector : public metrics::Metric {
 public:
  explicit StatCollector(procfs::FS fs,
                         std::shared_ptr<procfs::StatHandOff> stat_hand_off = nullptr);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  procfs::FS fs_;
  std::shared_ptr<procfs::StatHandOff>
      statHandOff_;  // a reading the CPU time collector left, if any
  metrics::DescPtr intr_, ctxt_, forks_, btime_, procsRunning_, procsBlocked_, softIRQ_;
  logging::DefaultLogger& logger_;
};

// Returns null, after logging "failed to open procfs", when /proc cannot be
// opened. With a hand-off, a reading left there is used instead of a new one.
std::unique_ptr<StatCollector> NewStatCollector(
    const procfs::Roots& roots = {}, std::shared_ptr<procfs::StatHandOff> stat_hand_off = nullptr);

}  // namespace korvane::collectors
