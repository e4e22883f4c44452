/*
 * Turns each kept line of /proc/diskstats into one info sample and one sample for each statistic
 * the line holds. Position i means the same statistic in kStatMetrics, in the parsed values and in
 * the descriptors the constructor makes, and Collect relies on that. ReadDeviceLines reads the
 * file anew for each scrape and does the filtering, sorting and error reporting; Value then
 * converts the raw numbers.
 */
#include "collectors/diskstats.h"

#include <utility>

#include "collectors/common.h"

namespace korvane::collectors {
namespace {

// How a value of the file becomes a sample's value.
enum class Unit {
  // Passed on unchanged. Discarded sectors use it too, because that metric is named in sectors,
  // unlike the read and written bytes.
  Count,
  Sectors,       // to bytes: the kernel counts 512-byte sectors whatever the device's block size
  Milliseconds,  // to seconds
};

// Rows are found by index alone, so moving one would put its name and unit on another statistic. A
// missing row would still compile, as the array fills the rest with empty entries.
struct StatMetric {
  std::string_view name;
  metrics::ValueKind kind;
  Unit unit;
  std::string_view help;
};

using metrics::ValueKind;

// In the file's order. Help texts are matched byte for byte by golden files.
constexpr std::array<StatMetric, procfs::kDiskStatFieldCount> kStatMetrics = {{
    {"reads_completed_total", ValueKind::Counter, Unit::Count,
     "The total number of reads completed successfully."},
    {"reads_merged_total", ValueKind::Counter, Unit::Count,
     "The total number of adjacent reads merged into one."},
    {"read_bytes_total", ValueKind::Counter, Unit::Sectors,
     "The total number of bytes read successfully."},
    {"read_time_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time spent on reads, in seconds."},
    {"writes_completed_total", ValueKind::Counter, Unit::Count,
     "The total number of writes completed successfully."},
    {"writes_merged_total", ValueKind::Counter, Unit::Count,
     "The total number of adjacent writes merged into one."},
    {"written_bytes_total", ValueKind::Counter, Unit::Sectors,
     "The total number of bytes written successfully."},
    {"write_time_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time spent on writes, in seconds."},
    {"io_now", ValueKind::Gauge, Unit::Count, "The number of I/Os in progress."},
    {"io_time_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time the device had I/Os in progress, in seconds."},
    {"io_time_weighted_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time spent on I/Os, weighted by the number in progress, in seconds."},
    {"discards_completed_total", ValueKind::Counter, Unit::Count,
     "The total number of discards completed successfully."},
    {"discards_merged_total", ValueKind::Counter, Unit::Count,
     "The total number of adjacent discards merged into one."},
    {"discarded_sectors_total", ValueKind::Counter, Unit::Count,
     "The total number of sectors discarded successfully."},
    {"discard_time_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time spent on discards, in seconds."},
    {"flush_requests_total", ValueKind::Counter, Unit::Count,
     "The total number of flush requests completed successfully."},
    {"flush_requests_time_seconds_total", ValueKind::Counter, Unit::Milliseconds,
     "The total time spent on flush requests, in seconds."},
}};

double Value(uint64_t v, Unit unit) {
  // One rounding, from the exact count to the double: scaling by 512 is
  // exact, and a quotient by 1000 is rounded once more at most.
  const auto d = static_cast<double>(v);
  // For example, 8 sectors become 4096 bytes and 1500 milliseconds become 1.5 seconds.
  switch (unit) {
    case Unit::Count:
      return d;
    case Unit::Sectors:
      return d * 512;
    case Unit::Milliseconds:
      return d / 1000;
  }
  // None of the three units gets here; the return covers a value outside the enumeration.
  return d;
}

// A device's line, kept past the scanner's buffer.
struct Disk {
  std::string device, major, minor;
  std::array<uint64_t, procfs::kDiskStatFieldCount> stats;
  // How many entries of stats the line supplied. The rest must not be sent.
  std::size_t count;
};

}  // namespace

DiskstatsCollector::DiskstatsCollector(const procfs::FS& procfs, DeviceFilter filter)
    : path_(procfs.Path("diskstats")),
      filter_(std::move(filter)),
      info_(metrics::NewDesc(kNamespace, "disk", "info",
                             "The major and minor numbers of each block device.",
                             {"device", "major", "minor"})),
      logger_(logging::Default()) {
  // Both arrays have kDiskStatFieldCount entries, so one index serves for both. The descriptors
  // are made once here and reused by every scrape.
  for (std::size_t i = 0; i < stats_.size(); ++i) {
    stats_[i] = metrics::NewDesc(kNamespace, "disk", kStatMetrics[i].name,
                                 std::string(kStatMetrics[i].help), {"device"});
  }
}

Result<std::unique_ptr<DiskstatsCollector>> NewDiskstatsCollector(const procfs::Roots& roots,
                                                                  DeviceFilter filter) {
  // Only the mount point is checked at this stage. A missing diskstats file does not stop
  // construction; it is reported by each Collect.
  auto fs = procfs::NewProcFS(roots.proc);
  if (!fs) return std::move(fs).error();
  return std::make_unique<DiskstatsCollector>(*fs, std::move(filter));
}

void DiskstatsCollector::Collect(metrics::SampleSink& sink) const {
  // The file has no heading, hence 0 header lines. Failures are already logged and told to the
  // sink when this returns, and the good records are still sent.
  const auto disks =
      ReadDeviceLines<Disk>(path_, "/proc/diskstats", 0, filter_, logger_, sink,
                            procfs::ParseDiskStatsLine, [](const procfs::DiskStats& d) {
                              return Disk{std::string(d.device), std::string(d.major),
                                          std::string(d.minor), d.stats, d.count};
                            });
  for (const Disk& d : disks) {
    // The value is a constant 1; the information is in the labels.
    sink.Emit(info_, ValueKind::Gauge, 1, {d.device, d.major, d.minor});
    // Stops at what the line holds. A line of 14 fields has 3 for the device and 11 statistics, so
    // the last sample is io_time_weighted_seconds_total, and discards and flushes are absent
    // rather than reported as 0.
    for (std::size_t i = 0; i < d.count; ++i) {
      sink.Emit(stats_[i], kStatMetrics[i].kind, Value(d.stats[i], kStatMetrics[i].unit),
                {d.device});
    }
  }
}

}  // namespace korvane::collectors
