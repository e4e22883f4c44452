/*
 * Sends one gauge per count in /proc/buddyinfo; the factory opens the mount point once, while the
 * file itself is read afresh at each Collect.
 */
#include "collectors/buddyinfo.h"

#include <string>
#include <utility>

#include "collectors/common.h"
#include "procfs/buddyinfo.h"

namespace korvane::collectors {

BuddyInfoCollector::BuddyInfoCollector(procfs::FS fs)
    : fs_(std::move(fs)),
      desc_(metrics::NewDesc(kNamespace, "buddyinfo", "blocks",
                             "Count of free blocks according to size.", {"node", "zone", "size"})),
      logger_(logging::Default()) {}

std::unique_ptr<BuddyInfoCollector> NewBuddyInfoCollector(const procfs::Roots& roots) {
  auto fs = OpenProcFS(roots);
  if (!fs) return nullptr;
  return std::make_unique<BuddyInfoCollector>(std::move(*fs));
}

void BuddyInfoCollector::Collect(metrics::SampleSink& sink) const {
  // The whole file is read and parsed before the first Emit, so a bad line anywhere costs all the
  // samples, not just its own.
  auto info = procfs::ReadBuddyInfo(fs_);
  if (!info) {
    logger_.Debug("Error getting buddy info", {{"error", info.error()}});
    sink.Failed();
    return;
  }
  for (size_t z = 0; z < info->zones.size(); ++z) {
    const procfs::BuddyZone& zone = info->zones[z];
    const auto sizes = info->Sizes(z);
    // The label is the position in the row, not a byte size: counts 1 2 3 go out as sizes 0, 1 and
    // 2.
    for (size_t order = 0; order < sizes.size(); ++order) {
      sink.Emit(desc_, metrics::ValueKind::Gauge, sizes[order],
                {zone.node, zone.zone, std::to_string(order)});
    }
  }
}

}  // namespace korvane::collectors
