#include "collectors/ksmd.h"

#include <cerrno>
#include <utility>

#include "base/number.h"
#include "base/path_buf.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

// The files read, in this order.
constexpr std::string_view kFiles[] = {
    "full_scans",     "merge_across_nodes", "pages_shared", "pages_sharing",  "pages_to_scan",
    "pages_unshared", "pages_volatile",     "run",          "sleep_millisecs"};

// The metric name of a ksm file: "full_scans" -> "full_scans_total",
// "sleep_millisecs" -> "sleep_seconds", any other name stays.
std::string getCanonicalMetricName(std::string_view file) {
  if (file == "full_scans") return "full_scans_total";
  if (file == "sleep_millisecs") return "sleep_seconds";
  return std::string(file);
}

}  // namespace

KSMDCollector::KSMDCollector(const procfs::FS& sysfs)
    : dir_(sysfs.Path("kernel/mm/ksm")), logger_(logging::Default()) {
  for (std::string_view file : kFiles) {
    metricDescs_.emplace(std::string(file),
                         metrics::NewDesc(kNamespace, "ksmd", getCanonicalMetricName(file),
                                          "ksmd '" + std::string(file) + "' file."));
  }
}

std::unique_ptr<KSMDCollector> NewKSMDCollector(const procfs::Roots& roots) {
  return std::make_unique<KSMDCollector>(procfs::UncheckedFS(roots.sys));
}

void KSMDCollector::Collect(metrics::SampleSink& sink) const {
  using metrics::ValueKind;
  PathBuf path;
  for (std::string_view file : kFiles) {
    // /sys/kernel/mm/ksm/pages_to_scan: "100\n"
    int err_no = 0;
    auto v = procfs::ReadUintFile(path.Truncate(0).Append(dir_).Join(file), &err_no);
    if (!v) {
      logger_.Debug("Error reading ksmd file", {{"file", file}, {"error", v.error()}});
      // A kernel without KSM, or too old for one of its files, lacks them.
      if (err_no != ENOENT) sink.Failed();
      continue;
    }
    double value = static_cast<double>(*v);
    ValueKind kind = ValueKind::Gauge;
    if (file == "full_scans") {
      kind = ValueKind::Counter;
    } else if (file == "sleep_millisecs") {
      value /= 1000;
    }
    sink.Emit(metricDescs_.find(file)->second, kind, value);
  }
}

}  // namespace korvane::collectors
