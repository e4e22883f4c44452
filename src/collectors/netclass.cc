/*
 * Turns each interface directory under class/net into samples, reading the attributes anew on
 * every Collect. Collect lists and sorts the names, drops those the filter ignores, and points one
 * AttrReader at each remaining device before asking it for attributes. An attribute that cannot be
 * read or parsed yields nothing, and ClassifyAttrFailure decides whether a failed read is also
 * reported. The reads for a device come before its first sample, because only then is it known
 * whether the entry was an interface at all.
 */
#include "collectors/netclass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number.h"
#include "base/quote.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

// An attribute is at most a page; ifalias, the longest, at most 256 bytes.
constexpr std::size_t kMaxAttrBytes = 4096;

// Reads the attributes of one interface after another, through one path and
// one buffer for them all.
class AttrReader {
 public:
  // Both references are kept, so the logger and the sink must outlive the reader.
  AttrReader(logging::DefaultLogger& logger, metrics::SampleSink& sink)
      : logger_(logger), sink_(sink) {}

  // Must be called before the first read of each interface. Only a view of the device name is
  // kept, so the caller's string has to stay alive and unchanged until the next Start. For
  // /sys/class/net and eth0 the path becomes /sys/class/net/eth0/ and base_ is 20.
  void Start(const std::string& dir, std::string_view device) {
    device_ = device;
    path_.assign(dir).append("/").append(device).append("/");
    base_ = path_.size();
    any_read_ = false;
  }
  // Whether any attribute of the interface could be read: an entry none of
  // whose attributes can is gone, or was no interface.
  bool any_read() const { return any_read_; }

  // The attribute's text without its line feed; nothing when it cannot be
  // read (logged unless the kernel refuses it or it is gone).
  std::optional<std::string_view> Text(std::string_view attr) {
    // Cuts off the attribute name of the previous read and keeps the interface's directory.
    path_.resize(base_);
    path_.append(attr);
    if (const procfs::ReadFault fault = procfs::ProbeFileInto(path_, buf_, kMaxAttrBytes);
        fault.failed) {
      if (ClassifyAttrFailure(fault.err_no) == AttrFailure::Failed) fail(fault.ToError(path_));
      return std::nullopt;
    }
    // Set before any number is parsed: an attribute with unparsable text still proves that the
    // interface exists.
    any_read_ = true;
    // The result points into buf_, which the next read overwrites, so Copy and Number finish with
    // it before they return.
    std::string_view text = buf_;
    // Only one line feed goes, so other trailing bytes of an alias survive. Collect's comparison
    // with "up" depends on this removal.
    if (text.ends_with('\n')) text.remove_suffix(1);
    return text;
  }
  // The text as a label value: an alias is any bytes its owner chose, and
  // bytes that are not UTF-8 would cost the whole sample, so they become
  // U+FFFD.
  std::optional<std::string> Copy(std::string_view attr) {
    const auto text = Text(attr);
    if (!text) return std::nullopt;
    return ToValidUTF8(*text);
  }
  // A label's value: empty when the attribute cannot be read.
  std::string Label(std::string_view attr) { return Copy(attr).value_or(""); }

  std::optional<uint64_t> Uint(std::string_view attr) {
    return Number<uint64_t>(attr,
                            [](std::string_view s, uint64_t& v) { return ParseUint64(s, 10, v); });
  }
  // Signed, because the speed file can hold -1, which Uint would report as a parse error.
  std::optional<int64_t> Int(std::string_view attr) {
    return Number<int64_t>(attr, [](std::string_view s, int64_t& v) { return ParseInt64(s, v); });
  }

 private:
  // Shared by Uint and Int. A failed read has already been dealt with in Text, so only a parse
  // error is reported here, and each failure is reported once.
  template <typename T, typename Parse>
  std::optional<T> Number(std::string_view attr, Parse parse) {
    const auto text = Text(attr);
    if (!text) return std::nullopt;
    const std::string_view s = procfs::TrimSpace(*text);
    T v{};
    if (const NumError e = parse(s, v); e != NumError::None) {
      // path_ still holds the full path of the attribute Text has just read, so the message names
      // the exact file.
      fail(NumErrorText(s, e, path_ + ": "));
      return std::nullopt;
    }
    return v;
  }
  // Reports to the log and to the sink but does not stop anything: the caller returns an empty
  // value and Collect goes on to the next attribute.
  void fail(const Error& error) {
    logger_.Error("Error reading network interface attribute",
                  {{"device", device_}, {"error", error}});
    sink_.Failed();
  }

  logging::DefaultLogger& logger_;
  metrics::SampleSink& sink_;
  std::string path_, buf_;
  std::size_t base_ = 0;
  // A view into the caller's list of names, replaced by each Start.
  std::string_view device_;
  bool any_read_ = false;
};

}  // namespace

AttrFailure ClassifyAttrFailure(int err_no) {
  switch (err_no) {
    case EINVAL:
      return AttrFailure::Refused;
    case ENOENT:
    case ENODEV:
    case ENOTDIR:
      return AttrFailure::Gone;
    // An error number not listed above is reported rather than dropped in silence.
    default:
      return AttrFailure::Failed;
  }
}

// The label names given here fix the order of the label values in Collect's Emit calls. The info
// descriptor has six, and swapping two on one side only would put values under the wrong label.
NetClassCollector::NetClassCollector(const procfs::FS& sysfs, DeviceFilter filter)
    : dir_(sysfs.Path("class/net")),
      filter_(std::move(filter)),
      up_(metrics::NewDesc(kNamespace, "network", "up",
                           "Whether the operational state of the interface is up.", {"device"})),
      info_(metrics::NewDesc(kNamespace, "network", "info",
                             "The addresses, duplex, operational state and alias of the interface.",
                             {"device", "address", "broadcast", "duplex", "operstate", "ifalias"})),
      mtu_(metrics::NewDesc(kNamespace, "network", "mtu_bytes",
                            "The largest packet the interface sends, in bytes.", {"device"})),
      speed_(metrics::NewDesc(kNamespace, "network", "speed_bytes",
                              "The link speed of the interface, in bytes per second.", {"device"})),
      carrier_(metrics::NewDesc(kNamespace, "network", "carrier",
                                "Whether the interface has a carrier.", {"device"})),
      tx_queue_(metrics::NewDesc(kNamespace, "network", "transmit_queue_length",
                                 "The length of the interface's transmit queue, in packets.",
                                 {"device"})),
      carrier_changes_(metrics::NewDesc(kNamespace, "network", "carrier_changes_total",
                                        "The total number of carrier changes of the interface.",
                                        {"device"})),
      logger_(logging::Default()) {}

Result<std::unique_ptr<NetClassCollector>> NewNetClassCollector(const procfs::Roots& roots,
                                                                DeviceFilter filter) {
  // Only the mount point is checked here. A missing class/net is noticed at each Collect, which
  // logs it and sends nothing.
  auto fs = procfs::NewFS(roots.sys);
  if (!fs) return std::move(fs).error();
  return std::make_unique<NetClassCollector>(*fs, std::move(filter));
}

void NetClassCollector::Collect(metrics::SampleSink& sink) const {
  std::vector<std::string> names;
  if (auto st = procfs::ListDir(dir_, names); !st) {
    logger_.Error("Error listing /sys/class/net", {{"error", st.error()}});
    sink.Failed();
    return;
  }
  // Samples and log lines then come out in name order, whatever order the directory lists its
  // entries in.
  std::sort(names.begin(), names.end());
  using metrics::ValueKind;
  // The reader's changing path and buffer belong to this one call, so concurrent calls share
  // neither.
  AttrReader read(logger_, sink);
  for (const std::string& device : names) {
    if (filter_.Ignored(device)) continue;
    read.Start(dir_, device);
    // Copy rather than Label, to tell an unreadable state from an empty one: without a state there
    // is no up sample, instead of a false 0.
    const std::optional<std::string> operstate = read.Copy("operstate");
    const std::string address = read.Label("address");
    const std::string broadcast = read.Label("broadcast");
    const std::string duplex = read.Label("duplex");
    const std::string ifalias = read.Label("ifalias");
    const auto mtu = read.Uint("mtu");
    const auto speed = read.Int("speed");
    const auto carrier = read.Uint("carrier");
    const auto tx_queue = read.Uint("tx_queue_len");
    const auto carrier_changes = read.Uint("carrier_changes");
    // For a plain file such as bonding_masters every read fails with ENOTDIR. Without this check
    // it would still get an info sample with empty labels.
    if (!read.any_read()) continue;

    // Only the exact text "up" counts as 1; other states, "unknown" among them, give 0.
    if (operstate) sink.Emit(up_, ValueKind::Gauge, *operstate == "up" ? 1 : 0, {device});
    // The value is a constant 1 and the labels carry the information. An unreadable attribute
    // leaves its label empty and does not hold back the sample.
    sink.Emit(info_, ValueKind::Gauge, 1,
              {device, address, broadcast, duplex, operstate.value_or(""), ifalias});
    if (mtu) sink.Emit(mtu_, ValueKind::Gauge, static_cast<double>(*mtu), {device});
    // The kernel writes -1 for a speed it does not know.
    if (speed && *speed >= 0) {
      // The file gives megabits per second, and 1000000 / 8 is 125000 bytes: a 1 Gb/s link reads
      // 1000 and is sent as 125000000.
      sink.Emit(speed_, ValueKind::Gauge, static_cast<double>(*speed) * 125000, {device});
    }
    if (carrier) sink.Emit(carrier_, ValueKind::Gauge, static_cast<double>(*carrier), {device});
    if (tx_queue) sink.Emit(tx_queue_, ValueKind::Gauge, static_cast<double>(*tx_queue), {device});
    if (carrier_changes) {
      sink.Emit(carrier_changes_, ValueKind::Counter, static_cast<double>(*carrier_changes),
                {device});
    }
  }
}

}  // namespace korvane::collectors
