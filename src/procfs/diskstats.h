// The /proc/diskstats line parser: the block device numbers, the device name
// and its I/O statistics. Pure functions over bytes, safe from any thread;
// a parsed line holds views into the text it was parsed from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

// The statistics the kernel writes after the three id fields, in its own
// numbering less one (field 1, reads completed, is index 0). Kernels before
// 4.18 write 11 of them, from 4.18 15 (discards), from 5.5 17 (flushes).
enum DiskStatField : std::size_t {
  kReadsCompleted = 0,
  kReadsMerged,
  kSectorsRead,
  kReadTimeMs,
  kWritesCompleted,
  kWritesMerged,
  kSectorsWritten,
  kWriteTimeMs,
  kIOsInProgress,
  kIOTimeMs,
  kWeightedIOTimeMs,
  kDiscardsCompleted,
  kDiscardsMerged,
  kSectorsDiscarded,
  kDiscardTimeMs,
  kFlushesCompleted,
  kFlushTimeMs,
  kDiskStatFieldCount
};

struct DiskStats {
  std::string_view major, minor;  // decimal, as written
  std::string_view device;
  // stats[0, count) hold values; count is 11, 15 or 17.
  std::array<uint64_t, kDiskStatFieldCount> stats{};
  std::size_t count = 0;
};

// Parses one line:
//    8       0 sda 8921 2904 698340 4012 11033 9841 352944 10876 0 12944 16116 0 0 0 0 1207 1227
// Each value must be a decimal uint64. A line of 14 to 17 fields gives the 11
// older statistics, 18 or 19 the 15 with discards, 20 or more the 17 with
// flushes: fields a later kernel adds at the end are ignored. Errors read
// `diskstats line "<line>": <reason>`.
Result<DiskStats> ParseDiskStatsLine(std::string_view line);

}  // namespace korvane::procfs
