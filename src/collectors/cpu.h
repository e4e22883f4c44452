// CPUCollector: seconds each CPU spent in each mode, from the per-CPU lines of
// /proc/stat. Keeps the previous reading of every CPU to notice a hotplug
// event; cpuStatsMutex_ guards that cache, so overlapping scrapes may call
// Collect concurrently. Built once at start and owned by the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/cpu_dirs.h"
#include "procfs/fs.h"
#include "procfs/stat.h"

namespace korvane::collectors {

class CPUCollector : public metrics::Metric {
 public:
  CPUCollector(procfs::FS procfs, procfs::FS sysfs,
               std::optional<std::vector<uint16_t>> isolated_cpus,
               std::shared_ptr<procfs::StatHandOff> stat_hand_off = nullptr);
  CPUCollector(const CPUCollector&) = delete;
  CPUCollector& operator=(const CPUCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  friend class CPUCollectorTestPeer;

  // Reads /proc/stat, runs the hotplug check and sends the time samples.
  // Fails with "failed to get CPU stats: %w" and then leaves the cache alone.
  Status updateStat(metrics::SampleSink& sink) const;
  // Replaces the cache by the readings (sorted by CPU number) and returns the
  // CPUs whose idle time fell by more than 3 seconds since the cached
  // reading.
  std::vector<int64_t> updateCPUStats(const std::vector<procfs::CPUEntry>& readings) const
      REQUIRES(cpuStatsMutex_);

  // The steps that walk the CPU directories of /sys (cpu_sys.cc), listed
  // once per scrape by Collect. They take no lock: they read only what is
  // fixed at construction. A problem with one directory is logged at debug
  // level and costs only that directory's samples.
  // Sends node_cpu_isolated per CPU directory; only called when the isolated
  // list is present.
  void updateIsolated(metrics::SampleSink& sink, const procfs::CPUDirs& cpu_dirs) const;
  // Sends the core and package throttle counts.
  void updateThermalThrottle(metrics::SampleSink& sink, const procfs::CPUDirs& cpu_dirs) const;
  // Sends node_cpu_online per CPU directory.
  void updateOnline(metrics::SampleSink& sink, const procfs::CPUDirs& cpu_dirs) const;

  procfs::FS procfs_;
  procfs::FS sysfs_;
  metrics::DescPtr cpu_;
  metrics::DescPtr cpuGuest_;
  metrics::DescPtr cpuCoreThrottle_;
  metrics::DescPtr cpuPackageThrottle_;
  metrics::DescPtr cpuIsolated_;
  metrics::DescPtr cpuOnline_;
  mutable Mutex cpuStatsMutex_;  // also held while the time samples are sent
  mutable std::vector<procfs::CPUEntry> cpuStats_
      GUARDED_BY(cpuStatsMutex_);  // sorted by CPU number
  std::optional<std::vector<uint16_t>> isolatedCpus_;
  std::shared_ptr<procfs::StatHandOff> statHandOff_;  // what this collector read, for the next one
  logging::DefaultLogger& logger_;
};

// Opens /proc and /sys under the given roots and reads the isolated-CPU
// list. Returns null, after logging why, when a mount point cannot be opened.
// With a hand-off, each successful read of /proc/stat is left there.
std::unique_ptr<CPUCollector> NewCPUCollector(
    const procfs::Roots& roots = {}, std::shared_ptr<procfs::StatHandOff> stat_hand_off = nullptr);

}  // namespace korvane::collectors
