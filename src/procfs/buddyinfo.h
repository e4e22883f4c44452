// The /proc/buddyinfo reader: free blocks per node, zone and order. The
// parse keeps all counts in one flat array, so a line costs no allocation of
// its own. Pure functions over bytes, safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "procfs/fs.h"
#include "procfs/read.h"

namespace korvane::procfs {

struct BuddyZone {
  std::string node;  // "0", a trailing "," removed
  std::string zone;  // "DMA32", a trailing "," removed
};

struct BuddyInfo {
  std::vector<BuddyZone> zones;  // in file order
  std::vector<double> counts;    // orders_per_zone counts per zone, zone after zone
  std::size_t orders_per_zone = 0;

  // The free block counts of zone i, index = order.
  std::span<const double> Sizes(std::size_t i) const {
    return std::span<const double>(counts).subspan(i * orders_per_zone, orders_per_zone);
  }
};

// Parses the lines of /proc/buddyinfo. Errors begin with
// "Error Parsing File"; a read error or an overlong line of the scanner is
// returned as it stands.
Result<BuddyInfo> ParseBuddyInfo(LineScanner& lines);
Result<BuddyInfo> ParseBuddyInfo(std::string_view data);
// Opens <proc>/buddyinfo and parses it line by line; an open error is
// returned unchanged.
Result<BuddyInfo> ReadBuddyInfo(const FS& proc);

// %f of a float64 value: six decimals, "+Inf", "-Inf" or "NaN".
std::string FormatF(double v);

}  // namespace korvane::procfs
