#include "collectors/hwmon.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/number.h"
#include "base/quote.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

// A sensor attribute is a number or a short label, at most a page.
constexpr std::size_t kMaxAttrBytes = 4096;

enum class SensorType { Temp, Fan, In, Power };

// The attributes read, as bits of a sensor's set.
enum Item : unsigned { kInput = 1, kMax = 2, kCrit = 4, kLabel = 8, kAverage = 16 };

struct Sensor {
  SensorType type;
  unsigned items = 0;
};

// "temp1_input" -> sensor "temp1", Temp, kInput; nothing for a file of
// another kind ("temp1_crit_alarm", "name", "uevent", "intrusion0_alarm").
bool ParseAttrName(std::string_view file, std::string_view& sensor, SensorType& type,
                   unsigned& item) {
  constexpr std::pair<std::string_view, SensorType> kTypes[] = {{"temp", SensorType::Temp},
                                                                {"fan", SensorType::Fan},
                                                                {"in", SensorType::In},
                                                                {"power", SensorType::Power}};
  constexpr std::pair<std::string_view, Item> kItems[] = {
      {"input", kInput}, {"max", kMax}, {"crit", kCrit}, {"label", kLabel}, {"average", kAverage}};
  for (const auto& [prefix, t] : kTypes) {
    if (!file.starts_with(prefix)) continue;
    std::size_t end = prefix.size();
    while (end < file.size() && file[end] >= '0' && file[end] <= '9') ++end;
    if (end == prefix.size() || end == file.size() || file[end] != '_') return false;
    const std::string_view rest = file.substr(end + 1);
    for (const auto& [name, bit] : kItems) {
      if (rest != name) continue;
      sensor = file.substr(0, end);
      type = t;
      item = bit;
      return true;
    }
    return false;
  }
  return false;
}

// The sensors among a folder's files, by name.
std::map<std::string, Sensor> SensorsOf(const std::vector<std::string>& files) {
  std::map<std::string, Sensor> sensors;
  for (const std::string& file : files) {
    std::string_view name;
    SensorType type;
    unsigned item = 0;
    if (!ParseAttrName(file, name, type, item)) continue;
    Sensor& s = sensors.try_emplace(std::string(name), Sensor{type}).first->second;
    s.items |= item;
  }
  return sensors;
}

// Reads the attributes of one chip, through one path and one buffer; a
// failure that is not quiet is logged and told to the sink.
class SensorReader {
 public:
  SensorReader(logging::DefaultLogger& logger, metrics::SampleSink& sink)
      : logger_(logger), sink_(sink) {}

  void Start(std::string_view chip, const std::string& dir) {
    chip_ = chip;
    path_.assign(dir).append("/");
    base_ = path_.size();
  }

  // The attribute's text, white space trimmed; nothing when it cannot be
  // read.
  std::optional<std::string_view> Text(std::string_view attr) {
    path_.resize(base_);
    path_.append(attr);
    if (!Read()) return std::nullopt;
    return procfs::TrimSpace(buf_);
  }

  // The attribute's integer divided by scale (the kernel writes thousandths
  // and millionths).
  std::optional<double> Value(std::string_view attr, double scale) {
    const auto text = Text(attr);
    if (!text) return std::nullopt;
    int64_t v = 0;
    if (const NumError e = ParseInt64(*text, v); e != NumError::None) {
      Fail(NumErrorText(*text, e, path_ + ": "));
      return std::nullopt;
    }
    return static_cast<double>(v) / scale;
  }

  // Reads path_ into buf_: false when it cannot be read.
  bool Read() {
    const procfs::ReadFault fault = procfs::ProbeFileInto(path_, buf_, kMaxAttrBytes);
    if (fault.failed && !SensorReadQuiet(fault.err_no)) Fail(fault.ToError(path_));
    return !fault.failed;
  }

  void Fail(const Error& error) {
    logger_.Error("Error reading hwmon chip", {{"chip", chip_}, {"error", error}});
    sink_.Failed();
  }

 private:
  logging::DefaultLogger& logger_;
  metrics::SampleSink& sink_;
  std::string path_, buf_;
  std::size_t base_ = 0;
  std::string_view chip_;
};

// A reading of one sensor of one chip.
metrics::DescPtr SensorDesc(std::string_view name, std::string_view help) {
  return metrics::NewDesc(kNamespace, "hwmon", name, std::string(help), {"chip", "sensor"});
}

}  // namespace

bool SensorReadQuiet(int err_no) {
  switch (err_no) {
    case EIO:
    case ENODATA:
    case EOPNOTSUPP:
    case ENOENT:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

std::string ChipLabel(std::string_view device_path) {
  std::string out(device_path);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) c = '_';
  }
  return out;
}

HwmonCollector::HwmonCollector(const procfs::FS& sysfs, std::string sys_devices)
    : dir_(sysfs.Path("class/hwmon")),
      sys_devices_(std::move(sys_devices)),
      temp_(SensorDesc("temp_celsius", "The temperature the sensor reads, in degrees Celsius.")),
      temp_max_(SensorDesc("temp_max_celsius",
                           "The sensor's high temperature limit, in degrees Celsius.")),
      temp_crit_(SensorDesc("temp_crit_celsius",
                            "The sensor's critical temperature limit, in degrees Celsius.")),
      fan_(SensorDesc("fan_rpm", "The fan speed, in revolutions per minute.")),
      in_(SensorDesc("in_volts", "The voltage the sensor reads, in volts.")),
      power_(SensorDesc("power_watt",
                        "The power the sensor reads (its average where it gives no instant "
                        "reading), in watts.")),
      chip_names_(metrics::NewDesc(kNamespace, "hwmon", "chip_names",
                                   "The driver's name of each hardware monitoring chip.",
                                   {"chip", "chip_name"})),
      sensor_label_(metrics::NewDesc(kNamespace, "hwmon", "sensor_label",
                                     "The label the driver gives a sensor.",
                                     {"chip", "sensor", "label"})),
      logger_(logging::Default()) {}

Result<std::unique_ptr<HwmonCollector>> NewHwmonCollector(const procfs::Roots& roots) {
  auto fs = procfs::NewFS(roots.sys);
  if (!fs) return std::move(fs).error();
  // Device links are resolved before they are compared with this, so it is
  // resolved too (a fixture tree may sit below a link).
  std::error_code ec;
  std::filesystem::path sys = std::filesystem::canonical(roots.sys, ec);
  if (ec) sys = roots.sys;
  return std::make_unique<HwmonCollector>(*fs, (sys / "devices").native() + "/");
}

std::string HwmonCollector::chipOf(const std::string& entry, bool& has_device) const {
  const std::string chip_dir = dir_ + "/" + entry;
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink(chip_dir, ec);
  if (!ec) {
    MutexLock lock(chipsMutex_);
    if (const auto it = chips_.find(link.native()); it != chips_.end()) {
      has_device = it->second.has_device;
      return it->second.chip;
    }
  }
  // The device link resolves to the chip's device, whose place under
  // /sys/devices stays the same from boot to boot, where hwmonN follows the
  // order in which drivers happened to load. A virtual chip has no device
  // and keeps hwmonN.
  std::string chip = entry;
  std::error_code device_ec;
  const std::filesystem::path device = std::filesystem::canonical(chip_dir + "/device", device_ec);
  has_device = !device_ec;
  if (has_device && device.native().starts_with(sys_devices_) &&
      device.native().size() > sys_devices_.size()) {
    chip = ChipLabel(std::string_view(device.native()).substr(sys_devices_.size()));
  }
  if (!ec) {
    MutexLock lock(chipsMutex_);
    chips_.insert_or_assign(link.native(), ChipOfLink{chip, has_device});
  }
  return chip;
}

void HwmonCollector::Collect(metrics::SampleSink& sink) const {
  SensorReader read(logger_, sink);
  std::vector<std::string> entries;
  int err_no = 0;
  if (auto st = procfs::ListDir(dir_, entries, &err_no); !st) {
    // A host without sensors, most virtual machines, has no such folder.
    if (err_no != ENOENT) {
      logger_.Error("Error listing /sys/class/hwmon", {{"error", st.error()}});
      sink.Failed();
    }
    return;
  }
  // hwmon2 before hwmon10: the order decides which of two chips on one
  // device keeps the device's label.
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  {
    MutexLock lock(chipsMutex_);
    if (chips_.size() > entries.size()) chips_.clear();
  }
  using metrics::ValueKind;
  std::set<std::string> chips;
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    const std::string chip_dir = dir_ + "/" + entry;
    bool has_device = false;
    std::string chip = chipOf(entry, has_device);
    // Two chips of one device (rare) would send the same series twice,
    // which fails the whole scrape.
    if (!chips.insert(chip).second) chips.insert(chip += "_" + entry);

    read.Start(chip, chip_dir);
    if (auto st = procfs::ListDir(chip_dir, files, &err_no); !st) {
      if (!SensorReadQuiet(err_no) && err_no != ENOTDIR) read.Fail(st.error());
      continue;
    }
    std::map<std::string, Sensor> sensors = SensorsOf(files);
    std::optional<std::string> name;
    if (const auto text = read.Text("name")) name = ToValidUTF8(*text);
    // Older drivers put their attributes, name included, in the device's
    // own folder and none in the chip's.
    if (sensors.empty() && has_device) {
      read.Start(chip, chip_dir + "/device");
      if (auto st = procfs::ListDir(chip_dir + "/device", files, &err_no); !st) {
        if (!SensorReadQuiet(err_no)) read.Fail(st.error());
        continue;
      }
      sensors = SensorsOf(files);
      if (const auto text = name ? std::nullopt : read.Text("name")) name = ToValidUTF8(*text);
    }
    if (name) sink.Emit(chip_names_, ValueKind::Gauge, 1, {chip, *name});

    // Named, not bound: clang 14 lambdas cannot capture structured bindings.
    for (const auto& sensor_entry : sensors) {
      const std::string& sensor = sensor_entry.first;
      const Sensor& s = sensor_entry.second;
      auto send = [&](const metrics::DescPtr& desc, unsigned item, std::string_view suffix,
                      double scale) {
        if (!(s.items & item)) return false;
        const auto v = read.Value(sensor + std::string(suffix), scale);
        if (v) sink.Emit(desc, ValueKind::Gauge, *v, {chip, sensor});
        return true;
      };
      if (s.items & kLabel) {
        if (const auto label = read.Text(sensor + "_label")) {
          sink.Emit(sensor_label_, ValueKind::Gauge, 1, {chip, sensor, ToValidUTF8(*label)});
        }
      }
      switch (s.type) {
        case SensorType::Temp:
          send(temp_, kInput, "_input", 1000);
          send(temp_max_, kMax, "_max", 1000);
          send(temp_crit_, kCrit, "_crit", 1000);
          break;
        case SensorType::Fan:
          send(fan_, kInput, "_input", 1);
          break;
        case SensorType::In:
          send(in_, kInput, "_input", 1000);
          break;
        case SensorType::Power:
          if (!send(power_, kInput, "_input", 1e6)) send(power_, kAverage, "_average", 1e6);
          break;
      }
    }
  }
}

}  // namespace korvane::collectors
