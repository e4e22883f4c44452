// HwmonCollector: the hardware sensors of each chip under /sys/class/hwmon:
// temperatures with their limits, fan speeds, voltages and power, the chip's
// name and the sensors' labels. A chip is named by its device's place under
// /sys/devices, so that its samples keep their labels across reboots. Chips
// and sensors are listed afresh at each scrape, so that a chip plugged in or
// out is seen. Holds immutable data and a cache of chip labels under its own
// lock; Collect may run concurrently.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// Whether a failed read of a sensor attribute leaves its value out without a
// word: the driver has no reading (EIO and ENODATA, an absent probe or a
// sensor that is off; EOPNOTSUPP, an attribute the hardware lacks), or the
// attribute or its chip has gone since the listing (ENOENT, ENODEV).
bool SensorReadQuiet(int err_no);

// The chip label of a device, from its path below /sys/devices: every
// character other than a letter, a digit or '_' becomes '_'
// ("platform/coretemp.0" -> "platform_coretemp_0").
std::string ChipLabel(std::string_view device_path);

class HwmonCollector : public metrics::Metric {
 public:
  // sys_devices: the sysfs root's devices folder, its links resolved.
  HwmonCollector(const procfs::FS& sysfs, std::string sys_devices);
  HwmonCollector(const HwmonCollector&) = delete;
  HwmonCollector& operator=(const HwmonCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  // The label of the chip at <dir_>/<entry>, its device link resolved.
  std::string chipOf(const std::string& entry, bool& has_device) const;

  std::string dir_;          // <sys>/class/hwmon
  std::string sys_devices_;  // <sys>/devices/, resolved, with its slash
  metrics::DescPtr temp_, temp_max_, temp_crit_, fan_, in_, power_, chip_names_, sensor_label_;
  logging::DefaultLogger& logger_;
  // Resolving a device link costs a call per path component, most of a
  // scrape's calls; the class entry's own link (one call) names the chip's
  // place, so a label is kept while that link stays the same. Emptied when
  // it holds more labels than the folder has entries (chips have gone).
  mutable Mutex chipsMutex_;  // guards chips_
  struct ChipOfLink {
    std::string chip;
    bool has_device;
  };
  mutable std::map<std::string, ChipOfLink> chips_ GUARDED_BY(chipsMutex_);
};

// Fails with the error of opening the /sys mount point.
Result<std::unique_ptr<HwmonCollector>> NewHwmonCollector(const procfs::Roots& roots);

}  // namespace korvane::collectors
