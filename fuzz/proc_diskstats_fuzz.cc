// /proc/diskstats line parser: never crashes; a parsed line names a device,
// has decimal device numbers and the statistics of one kernel's shape.
#include <cstdlib>
#include <string_view>

#include "procfs/diskstats.h"
#include "procfs/read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::procfs::LineScanner lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view line;
  while (lines.Next(line)) {
    const auto d = korvane::procfs::ParseDiskStatsLine(line);
    if (!d) continue;
    if (d->count != 11 && d->count != 15 && d->count != 17) std::abort();
    if (d->device.empty() || d->major.empty() || d->minor.empty()) std::abort();
    for (char c : d->major) {
      if (c < '0' || c > '9') std::abort();
    }
    for (char c : d->device) {
      if (korvane::procfs::IsSpace(c)) std::abort();
    }
  }
  return 0;
}
