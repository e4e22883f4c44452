// MeminfoNumaCollector: memory per NUMA node, from the meminfo (gauges, in
// bytes) and numastat (counters) files of each node directory under
// /sys/devices/system/node. The metric names follow the kernel's keys, so
// descriptors are made when a name is first seen and kept for the life of the
// process in metricDescs_, which its lock guards; Collect may run
// concurrently. Built once at start and owned by the registry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/read.h"

namespace korvane::collectors {

// One value of one node's file.
struct meminfoMetric {
  std::string metricName;  // after "node_memory_numa_"
  metrics::ValueKind metricType;
  std::string numaNode;  // the "node" label
  double value;

  friend bool operator==(const meminfoMetric&, const meminfoMetric&) = default;
};

// A meminfo key without its colons, with the text from the first "(" to the
// last ")" after it replaced by "_" and what stood between them:
// "Active(anon)" -> "Active_anon". Does what a replacement of the pattern
// \((.*)\) by "_${1}" does, without a regular expression engine per line.
std::string renameMeminfoKey(std::string_view key);

// Appends the values of one node's meminfo to out. A malformed line is
// skipped (logged at debug level, and *malformed set when given); a read
// error (a failed read, a line over 64 KiB) stops the parse and is returned,
// with out holding what was read.
Status parseMemInfoNuma(procfs::LineScanner& reader, std::vector<meminfoMetric>& out,
                        bool* malformed = nullptr);
// The same for one node's numastat; node is the "node" label of every value.
Status parseMemInfoNumaStat(procfs::LineScanner& reader, std::string_view node,
                            std::vector<meminfoMetric>& out, bool* malformed = nullptr);

class MeminfoNumaCollector : public metrics::Metric {
 public:
  explicit MeminfoNumaCollector(const procfs::FS& sysfs);
  MeminfoNumaCollector(const MeminfoNumaCollector&) = delete;
  MeminfoNumaCollector& operator=(const MeminfoNumaCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  // The values of every node directory, in path order (node10 before node2).
  // Problems with one node are logged at debug level and cost only its
  // values; never fails on a missing or unreadable directory.
  // failed is set when a node's file could not be read or held a
  // malformed line.
  Result<std::vector<meminfoMetric>> getMemInfoNuma(bool& failed) const;

  std::string nodeDir_;  // <sys>/devices/system/node
  mutable Mutex metricDescsMutex_;
  mutable std::unordered_map<std::string, metrics::DescPtr> metricDescs_
      GUARDED_BY(metricDescsMutex_);
  logging::DefaultLogger& logger_;
};

// Cannot fail and reads nothing.
std::unique_ptr<MeminfoNumaCollector> NewMeminfoNumaCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
