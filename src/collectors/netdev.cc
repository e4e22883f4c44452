/*
 * Sends one counter per column of /proc/net/dev for each interface the filter lets through. The
 * constructor pairs every column with a descriptor by position, and Collect uses the same position
 * to match a parsed value to its descriptor. The file is read anew on each Collect, and its lines
 * are copied out before the first sample is sent.
 */
#include "collectors/netdev.h"

#include <utility>

#include "collectors/common.h"

namespace korvane::collectors {
namespace {

// In the file's column order. Matched byte for byte by golden files.
constexpr std::array<std::string_view, procfs::kNetDevColumns> kHelp = {
    "The total number of bytes received.",
    "The total number of packets received.",
    "The total number of receive errors.",
    "The total number of received packets dropped.",
    "The total number of receive FIFO overruns.",
    "The total number of receive framing errors.",
    "The total number of compressed packets received.",
    "The total number of multicast packets received.",
    "The total number of bytes transmitted.",
    "The total number of packets transmitted.",
    "The total number of transmit errors.",
    "The total number of packets dropped on transmit.",
    "The total number of transmit FIFO overruns.",
    "The total number of collisions on transmit.",
    "The total number of carrier losses on transmit.",
    "The total number of compressed packets transmitted.",
};

// An interface's line, kept past the scanner's buffer.
struct Interface {
  std::string device;
  // Same order as descs_ and kHelp; Collect relies on it.
  std::array<uint64_t, procfs::kNetDevColumns> values;
};

}  // namespace

// One index runs on across both column lists, so together they must have exactly kNetDevColumns
// names. The eight receive columns take 0 to 7, and index 8 is transmit_bytes_total with the help
// text on bytes transmitted.
NetDevCollector::NetDevCollector(const procfs::FS& procfs, DeviceFilter filter)
    : path_(procfs.Path("net/dev")), filter_(std::move(filter)), logger_(logging::Default()) {
  std::size_t i = 0;
  for (const auto& [direction, columns] :
       {std::pair{"receive_", procfs::kNetDevReceiveColumns},
        std::pair{"transmit_", procfs::kNetDevTransmitColumns}}) {
    for (std::string_view column : columns) {
      descs_[i] =
          metrics::NewDesc(kNamespace, "network", direction + std::string(column) + "_total",
                           std::string(kHelp[i]), {"device"});
      ++i;
    }
  }
}

Result<std::unique_ptr<NetDevCollector>> NewNetDevCollector(const procfs::Roots& roots,
                                                            DeviceFilter filter) {
  // Only the mount point is checked; a missing net/dev is reported by Collect.
  auto fs = procfs::NewProcFS(roots.proc);
  if (!fs) return std::move(fs).error();
  return std::make_unique<NetDevCollector>(*fs, std::move(filter));
}

void NetDevCollector::Collect(metrics::SampleSink& sink) const {
  const auto interfaces = ReadDeviceLines<Interface>(
      path_, "/proc/net/dev", procfs::kNetDevHeaderLines, filter_, logger_, sink,
      procfs::ParseNetDevLine, [](const procfs::NetDevStats& d) {
        // The parsed name is a view into the line being scanned, so it is copied into a string
        // here.
        return Interface{std::string(d.device), d.values};
      });
  for (const Interface& d : interfaces) {
    for (std::size_t i = 0; i < d.values.size(); ++i) {
      // The one rounding: from the exact count to the sample's double.
      sink.Emit(descs_[i], metrics::ValueKind::Counter, static_cast<double>(d.values[i]),
                {d.device});
    }
  }
}

}  // namespace korvane::collectors
