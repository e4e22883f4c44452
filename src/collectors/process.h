// ProcessCollector: the service's own use of the host, read from /proc/self
// of the real /proc whatever --path.procfs says (a fixture or the host's
// tree mounted elsewhere holds other processes, never this one), and the
// build it runs. Holds only immutable data; Collect may run concurrently.
#pragma once

#include <memory>
#include <string>

#include "logging/default_logger.h"
#include "metrics/metric.h"

namespace korvane::collectors {

class ProcessCollector : public metrics::Metric {
 public:
  // self_dir: where the process's own files are read ("/proc/self"); the
  // start time is fixed for the life of the process and given once.
  ProcessCollector(std::string self_dir, double start_time_seconds, double ticks_per_second,
                   double page_bytes);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string statPath_, fdDir_;
  double startTime_, ticksPerSecond_, pageBytes_;
  metrics::DescPtr cpu_, resident_, virtual_, openFds_, maxFds_, startTimeDesc_, threads_,
      buildInfo_;
  logging::DefaultLogger& logger_;
};

// Reads the start time (the boot time of /proc/stat and the process's own
// start); null, after logging why, when /proc cannot be read.
std::unique_ptr<ProcessCollector> NewProcessCollector();

}  // namespace korvane::collectors
