// NetClassCollector: the state of each network interface, from its
// directory under /sys/class/net: whether it is up, its addresses, duplex,
// operational state and alias (one info sample), its MTU, link speed,
// carrier, transmit queue length and carrier changes. Holds only immutable
// data; Collect may run concurrently.
#pragma once

#include <memory>
#include <string>

#include "collectors/device_filter.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// What a failed read of an interface attribute means, by its error number.
enum class AttrFailure {
  // The kernel will not tell in the link's present state (EINVAL: the speed,
  // duplex or carrier of a link that is down, the speed of a virtual one).
  // That value is left out, quietly.
  Refused,
  // The attribute or the whole interface is not there (ENOENT, ENODEV; an
  // interface removed since the listing), or the entry is no directory
  // (ENOTDIR: the file bonding_masters). Left out, quietly.
  Gone,
  // Anything else: left out and logged.
  Failed,
};
AttrFailure ClassifyAttrFailure(int err_no);

class NetClassCollector : public metrics::Metric {
 public:
  NetClassCollector(const procfs::FS& sysfs, DeviceFilter filter);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string dir_;  // <sys>/class/net
  DeviceFilter filter_;
  metrics::DescPtr up_, info_, mtu_, speed_, carrier_, tx_queue_, carrier_changes_;
  logging::DefaultLogger& logger_;
};

// Fails with the error of opening the /sys mount point.
Result<std::unique_ptr<NetClassCollector>> NewNetClassCollector(const procfs::Roots& roots,
                                                                DeviceFilter filter);

}  // namespace korvane::collectors
