// DiskstatsCollector: the I/O statistics of each block device, from
// /proc/diskstats: counters of reads, writes, discards and flushes (bytes
// and seconds where the kernel gives sectors and milliseconds), the I/Os in
// progress, and the device numbers. Holds only immutable data; Collect may
// run concurrently.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "collectors/device_filter.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/diskstats.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// What the collector leaves out when neither device-include nor
// device-exclude is given: partitions and pseudo devices (RAM disks, loop
// devices, floppies).
inline constexpr std::string_view kDiskstatsDefaultExclude =
    R"(^(z?ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\d+n\d+p)\d+$)";

class DiskstatsCollector : public metrics::Metric {
 public:
  DiskstatsCollector(const procfs::FS& procfs, DeviceFilter filter);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string path_;
  DeviceFilter filter_;
  // One descriptor per statistic of the file, in its order.
  std::array<metrics::DescPtr, procfs::kDiskStatFieldCount> stats_;
  metrics::DescPtr info_;
  logging::DefaultLogger& logger_;
};

// Fails with the error of opening the /proc mount point.
Result<std::unique_ptr<DiskstatsCollector>> NewDiskstatsCollector(const procfs::Roots& roots,
                                                                  DeviceFilter filter);

}  // namespace korvane::collectors
