// LoadAvgCollector: the 1-, 5- and 15-minute load averages of /proc/loadavg.
// Holds only immutable data; Collect may run concurrently.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// The three averages of the file's text, or "unexpected content in
// /proc/loadavg" / "could not parse load '%s': %w".
Result<std::array<double, 3>> parseLoad(std::string_view data);

class LoadAvgCollector : public metrics::Metric {
 public:
  explicit LoadAvgCollector(const procfs::FS& procfs);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  Result<std::array<double, 3>> getLoad() const;

  std::string path_;
  metrics::DescPtr load1_, load5_, load15_;
  logging::DefaultLogger& logger_;
};

// Cannot fail and opens nothing.
std::unique_ptr<LoadAvgCollector> NewLoadAvgCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
