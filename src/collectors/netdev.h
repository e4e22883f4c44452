// NetDevCollector: the receive and transmit counters of each network
// interface, from /proc/net/dev. Values are exact up to 2^64 - 1 until their
// one conversion to a sample's double. Holds only immutable data; Collect may
// run concurrently.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "collectors/device_filter.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/netdev.h"

namespace korvane::collectors {

class NetDevCollector : public metrics::Metric {
 public:
  NetDevCollector(const procfs::FS& procfs, DeviceFilter filter);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string path_;
  DeviceFilter filter_;
  // One descriptor per column of the file, in its order.
  std::array<metrics::DescPtr, procfs::kNetDevColumns> descs_;
  logging::DefaultLogger& logger_;
};

// Fails with the error of opening the /proc mount point.
Result<std::unique_ptr<NetDevCollector>> NewNetDevCollector(const procfs::Roots& roots,
                                                            DeviceFilter filter);

}  // namespace korvane::collectors
