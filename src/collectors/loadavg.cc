/*
 * Turns the text of /proc/loadavg into three gauges. A scrape runs from Collect through getLoad,
 * which reads the file anew, to parseLoad. A read or parse error comes back as a Result, and
 * Collect then logs it and marks the scrape failed, so the three samples are sent together or not
 * at all.
 */
#include "collectors/loadavg.h"

#include <utility>

#include "base/number.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {

// 0.33 0.21 0.11 1/118 5320
Result<std::array<double, 3>> parseLoad(std::string_view data) {
  procfs::FieldScanner fields(data);
  std::array<std::string_view, 3> f;
  // The scan stops after three fields, so what follows them is not checked: "0.52 0.58 0.59" alone
  // parses like a full line, while "0.52 0.58" runs out on the third pass.
  for (auto& x : f) {
    if (!fields.Next(x)) return Error("unexpected content in /proc/loadavg");  // exact text
  }
  std::array<double, 3> loads{};
  for (size_t i = 0; i < f.size(); ++i) {
    if (const NumError e = ParseFloat64(f[i], loads[i]); e != NumError::None) {
      return Error("could not parse load '" + std::string(f[i]) +
                   "': " + NumErrorText(f[i], e).message);
    }
  }
  return loads;
}

LoadAvgCollector::LoadAvgCollector(const procfs::FS& procfs)
    : path_(procfs.Path("loadavg")),
      load1_(metrics::NewDesc(kNamespace, "", "load1", "1m load average.")),
      load5_(metrics::NewDesc(kNamespace, "", "load5", "5m load average.")),
      load15_(metrics::NewDesc(kNamespace, "", "load15", "15m load average.")),
      logger_(logging::Default()) {}

std::unique_ptr<LoadAvgCollector> NewLoadAvgCollector(const procfs::Roots& roots) {
  return std::make_unique<LoadAvgCollector>(procfs::UncheckedFS(roots.proc));
}

Result<std::array<double, 3>> LoadAvgCollector::getLoad() const {
  auto data = procfs::ReadFile(path_);
  // The read error is passed on unchanged and ends up in Collect's log line.
  if (!data) return std::move(data).error();
  return parseLoad(*data);
}

void LoadAvgCollector::Collect(metrics::SampleSink& sink) const {
  auto loads = getLoad();
  if (!loads) {
    logger_.Error("Error getting load average", {{"error", loads.error()}});
    sink.Failed();
    return;
  }
  sink.Emit(load1_, metrics::ValueKind::Gauge, (*loads)[0]);
  sink.Emit(load5_, metrics::ValueKind::Gauge, (*loads)[1]);
  sink.Emit(load15_, metrics::ValueKind::Gauge, (*loads)[2]);
}

}  // namespace korvane::collectors
