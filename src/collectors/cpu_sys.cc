// The CPUCollector steps that walk the CPU directories of /sys: thermal
// throttle counts, isolation and online state.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "base/number.h"
#include "base/path_buf.h"
#include "collectors/cpu.h"
#include "procfs/cpu_dirs.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

// How reading one count of thermal_throttle/ ended.
enum class CountRead { Ok, Missing, Failed };

// thermal_throttle/core_throttle_count: "5\n". The kernel ends the number
// with a line feed, which is removed before parsing; a missing file is normal
// (no thermal driver) and skips the directory quietly. buf is scratch space,
// reused between files.
CountRead ReadThrottleCount(logging::DefaultLogger& logger, PathView path,
                            std::string_view read_msg, std::string_view parse_msg, std::string& buf,
                            uint64_t& out) {
  if (const procfs::ReadFault fault = procfs::ProbeFileInto(path, buf); fault.failed) {
    if (fault.err_no == ENOENT) return CountRead::Missing;
    logger.Debug(read_msg, {{"path", path.view()}, {"error", fault.ToError(path)}});
    return CountRead::Failed;
  }
  const std::string_view s = procfs::TrimSpace(buf);
  if (NumError e = ParseUint64(s, 10, out); e != NumError::None) {
    logger.Debug(parse_msg, {{"value", buf}, {"error", NumErrorText(s, e)}});
    return CountRead::Failed;
  }
  return CountRead::Ok;
}

// The unsigned number in <cpu_dir>/topology/<name> ("0\n"), white space
// around it removed; fails with the read error or the number parser's error,
// and err_no receives the error number of a failed read. path holds the CPU
// directory and is given back so.
Result<uint64_t> TopologyValue(PathBuf& path, std::string_view name, int& err_no) {
  const std::size_t dir = path.size();
  auto value = procfs::ReadUintFile(path.Append("/topology/").Append(name), &err_no);
  path.Truncate(dir);
  return value;
}

}  // namespace

void CPUCollector::updateThermalThrottle(metrics::SampleSink& sink,
                                         const procfs::CPUDirs& cpu_dirs) const {
  // Logical CPUs that share a core (SMT siblings) report the same package and
  // core and the same count: the first directory met speaks for the core, as
  // two samples with equal labels would fail the whole scrape.
  // Sorted vectors: a node of a set or map per core would be an allocation
  // per CPU at every scrape.
  std::vector<std::pair<uint64_t, uint64_t>> cores;     // (package, core)
  std::vector<std::pair<uint64_t, uint64_t>> packages;  // (package, count)
  cores.reserve(cpu_dirs.size());
  std::string buf;
  PathBuf path;
  for (std::size_t i = 0; i < cpu_dirs.size(); ++i) {
    uint64_t core_count = 0, package_count = 0;
    const std::size_t dir = cpu_dirs.Path(i, path).size();
    CountRead read =
        ReadThrottleCount(logger_, path.Append("/thermal_throttle/core_throttle_count"),
                          "Failed to read core throttle count",
                          "Failed to parse core throttle count", buf, core_count);
    if (read == CountRead::Ok) {
      read = ReadThrottleCount(
          logger_, path.Truncate(dir).Append("/thermal_throttle/package_throttle_count"),
          "Failed to read package throttle count", "Failed to parse package throttle count", buf,
          package_count);
    }
    if (read != CountRead::Ok) {
      if (read == CountRead::Failed) sink.Failed();
      continue;
    }
    // A CPU that went away since the listing takes its files with it.
    int err_no = 0;
    path.Truncate(dir);
    auto package = TopologyValue(path, "physical_package_id", err_no);
    if (!package) {
      logger_.Debug("Failed to read physical package ID",
                    {{"cpu", path.view()}, {"error", package.error()}});
      if (err_no != ENOENT) sink.Failed();
      continue;
    }
    auto core = TopologyValue(path, "core_id", err_no);
    if (!core) {
      logger_.Debug("Failed to read core ID", {{"cpu", path.view()}, {"error", core.error()}});
      if (err_no != ENOENT) sink.Failed();
      continue;
    }
    const std::pair<uint64_t, uint64_t> key(*package, *core);
    if (auto at = std::lower_bound(cores.begin(), cores.end(), key);
        at == cores.end() || *at != key) {
      cores.insert(at, key);
      sink.Emit(cpuCoreThrottle_, metrics::ValueKind::Counter, static_cast<double>(core_count),
                {std::to_string(*package), std::to_string(*core)});
    }
    if (auto at = std::lower_bound(packages.begin(), packages.end(), *package,
                                   [](const auto& p, uint64_t id) { return p.first < id; });
        at == packages.end() || at->first != *package) {
      packages.emplace(at, *package, package_count);
    }
  }
  for (const auto& [package, count] : packages) {
    sink.Emit(cpuPackageThrottle_, metrics::ValueKind::Counter, static_cast<double>(count),
              {std::to_string(package)});
  }
}

void CPUCollector::updateIsolated(metrics::SampleSink& sink,
                                  const procfs::CPUDirs& cpu_dirs) const {
  if (!isolatedCpus_) return;
  for (const std::string& name : cpu_dirs.names) {
    const std::string_view num_text = procfs::CPUNumberText(name);
    uint64_t num = 0;
    NumError e = ParseUint64(num_text, 10, num);
    if (e == NumError::None && num > UINT16_MAX) e = NumError::Range;
    if (e != NumError::None) {
      logger_.Debug("Failed to parse CPU number",
                    {{"cpu", name}, {"error", NumErrorText(num_text, e)}});
      sink.Failed();
      continue;
    }
    const bool isolated = std::find(isolatedCpus_->begin(), isolatedCpus_->end(),
                                    static_cast<uint16_t>(num)) != isolatedCpus_->end();
    sink.Emit(cpuIsolated_, metrics::ValueKind::Gauge, isolated ? 1 : 0, {num_text});
  }
}

void CPUCollector::updateOnline(metrics::SampleSink& sink, const procfs::CPUDirs& cpu_dirs) const {
  std::string text;
  PathBuf path;
  for (std::size_t i = 0; i < cpu_dirs.size(); ++i) {
    const std::string& name = cpu_dirs.names[i];
    double online = 1;
    // cpu0 cannot be taken offline on most machines and often has no
    // "online" file; it is always reported online.
    if (name != "cpu0") {
      cpu_dirs.Path(i, path).Append("/online");
      if (const procfs::ReadFault fault = procfs::ProbeFileInto(path, text); fault.failed) {
        if (fault.err_no != ENOENT) {
          logger_.Debug("Failed to read CPU online status",
                        {{"cpu", name}, {"error", fault.ToError(path)}});
          sink.Failed();
          continue;
        }
      } else if (text == "0\n") {
        online = 0;
      }
    }
    sink.Emit(cpuOnline_, metrics::ValueKind::Gauge, online, {procfs::CPUNumberText(name)});
  }
}

}  // namespace korvane::collectors
