// The /proc/net/dev line parser: one network interface's receive and
// transmit counters. Pure functions over bytes, safe from any thread; a
// parsed line holds a view into the text it was parsed from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

// The file opens with two header lines, then one line per interface.
inline constexpr std::size_t kNetDevHeaderLines = 2;

// The counters of a line in the file's column order: the eight receive
// columns, then the eight transmit ones.
inline constexpr std::array<std::string_view, 8> kNetDevReceiveColumns = {
    "bytes", "packets", "errs", "drop", "fifo", "frame", "compressed", "multicast"};
inline constexpr std::array<std::string_view, 8> kNetDevTransmitColumns = {
    "bytes", "packets", "errs", "drop", "fifo", "colls", "carrier", "compressed"};
inline constexpr std::size_t kNetDevColumns =
    kNetDevReceiveColumns.size() + kNetDevTransmitColumns.size();

struct NetDevStats {
  std::string_view device;
  std::array<uint64_t, kNetDevColumns> values{};  // exact, as written
};

// Parses one interface line:
//      eth0: 1215645    2751    0    0    0     0          0         0  1782404    4324    0    0
//      0   427       0          0
//   verylongifname0:123 ...
// The kernel forbids ':' in interface names and pads a name only on its
// left, so a long name runs into the first number: the name is what comes
// before the first ':', without white space around it. Exactly 16 decimal
// uint64 values must follow. Errors read `net/dev line "<line>": <reason>`.
Result<NetDevStats> ParseNetDevLine(std::string_view line);

}  // namespace korvane::procfs
