#include "collectors/vmstat.h"

#include <utility>

#include "procfs/number.h"
#include "procfs/read.h"

namespace korvane::collectors {

bool MatchVMStatField(std::string_view name) {
  if (name.starts_with("oom_kill") || name.starts_with("pgpg") || name.starts_with("pswp")) return true;
  return name.starts_with("pg") && name.find("fault", 2) != std::string_view::npos;
}

VMStatCollector::VMStatCollector(std::string proc_root)
    : path_(std::move(proc_root) + "/vmstat"), logger_(logging::Default()) {}

std::unique_ptr<VMStatCollector> NewVMStatCollector(const procfs::Roots& roots) {
  return std::make_unique<VMStatCollector>(roots.proc);
}

// pgmajfault 1042
void VMStatCollector::Collect(metrics::SampleSink& sink) const {
  auto file = procfs::OpenFile(path_);
  if (!file) {
    logger_.Error("Error opening /proc/vmstat", {{"error", file.error()}});
    return;
  }
  procfs::LineScanner lines(*file);
  std::string_view line;
  while (lines.Next(line)) {
    procfs::FieldScanner fields(line);
    std::string_view name, value, extra;
    if (!fields.Next(name) || !fields.Next(value) || fields.Next(extra)) continue;
    // The value is checked before the name, so a garbled line is reported
    // whatever its name.
    double v = 0;
    if (const procfs::NumError e = procfs::ParseFloat64(value, v); e != procfs::NumError::None) {
      logger_.Debug("Error parsing vmstat value",
                    {{"field", name}, {"value", value}, {"error", procfs::NumErrorText(value, e)}});
      continue;
    }
    if (!MatchVMStatField(name)) continue;
    sink.Emit(metrics::NewDesc("node", "vmstat", name,
                               "/proc/vmstat information field " + std::string(name) + "."),
              metrics::ValueKind::Untyped, v);
  }
  if (lines.error()) logger_.Error("Error reading /proc/vmstat", {{"error", *lines.error()}});
}

}  // namespace korvane::collectors
