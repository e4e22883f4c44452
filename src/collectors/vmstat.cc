#include "collectors/vmstat.h"

#include <utility>

#include "collectors/common.h"

namespace korvane::collectors {

bool MatchVMStatField(std::string_view name) {
  if (name.starts_with("oom_kill") || name.starts_with("pgpg") || name.starts_with("pswp"))
    return true;
  return name.starts_with("pg") && name.find("fault", 2) != std::string_view::npos;
}

VMStatCollector::VMStatCollector(const procfs::FS& procfs)
    : path_(procfs.Path("vmstat")), logger_(logging::Default()) {}

std::unique_ptr<VMStatCollector> NewVMStatCollector(const procfs::Roots& roots) {
  return std::make_unique<VMStatCollector>(procfs::UncheckedFS(roots.proc));
}

metrics::DescPtr VMStatCollector::descFor(std::string_view name) const {
  MutexLock lock(descsMutex_);
  auto it = descs_.find(name);
  if (it == descs_.end()) {
    it = descs_
             .emplace(std::string(name),
                      metrics::NewDesc(kNamespace, "vmstat", name,
                                       "/proc/vmstat information field " + std::string(name) + "."))
             .first;
  }
  return it->second;
}

void VMStatCollector::Collect(metrics::SampleSink& sink) const {
  auto file = procfs::OpenFile(path_);
  if (!file) {
    logger_.Error("Error opening /proc/vmstat", {{"error", file.error()}});
    sink.Failed();
    return;
  }
  procfs::LineScanner lines(*file);
  // The parse failures of values go to debug lines; while those are dropped
  // anyway, the values of unselected names need not be parsed at all.
  ScanVMStat(
      lines, logging::DefaultLogger::Enabled(logging::SlogLevel::Debug),
      [&](std::string_view name, double v) {
        sink.Emit(descFor(name), metrics::ValueKind::Untyped, v);
      },
      [&](std::string_view name, std::string_view value, const Error& error) {
        logger_.Debug("Error parsing vmstat value",
                      {{"field", name}, {"value", value}, {"error", error}});
        // Bad values of fields that are not sent are seen only while debug
        // lines are written: they must not make the outcome depend on that.
        if (MatchVMStatField(name)) sink.Failed();
      });
  if (lines.error()) {
    logger_.Error("Error reading /proc/vmstat", {{"error", *lines.error()}});
    sink.Failed();
  }
}

}  // namespace korvane::collectors
