// /proc/buddyinfo parser: never crashes; the flat count array always holds
// one row per zone.
#include <cstdlib>
#include <string_view>

#include "procfs/buddyinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto b =
      korvane::procfs::ParseBuddyInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (b && b->counts.size() != b->zones.size() * b->orders_per_zone) std::abort();
  return 0;
}
