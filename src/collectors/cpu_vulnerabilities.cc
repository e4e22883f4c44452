/*
 * Sends one information sample of value 1 for each CPU vulnerability found in /sys, with the facts
 * carried in its labels. Collect opens the mount point, reads all entries and only then emits, so
 * a failure reports the scrape as failed without sending part of the list.
 */
#include "collectors/cpu_vulnerabilities.h"

#include <utility>

#include "collectors/common.h"
#include "procfs/vulnerabilities.h"

namespace korvane::collectors {

CPUVulnerabilitiesCollector::CPUVulnerabilitiesCollector(procfs::FS sysfs)
    : sysfs_(std::move(sysfs)),
      // exact text, do not reword (it has no full stop)
      desc_(metrics::NewDesc(
          kNamespace, "cpu_vulnerabilities", "info",
          "Details of each CPU vulnerability reported by sysfs. The value of the series is an "
          "int encoded state of the vulnerability. The same state is stored as a string in the "
          "label",
          {"codename", "state", "mitigation"})),
      logger_(logging::Default()) {}

std::unique_ptr<CPUVulnerabilitiesCollector> NewCPUVulnerabilitiesCollector(
    const procfs::Roots& roots) {
  // Takes the path unchecked, so a bad mount point first shows in Collect.
  return std::make_unique<CPUVulnerabilitiesCollector>(procfs::UncheckedFS(roots.sys));
}

void CPUVulnerabilitiesCollector::Collect(metrics::SampleSink& sink) const {
  auto fs = procfs::NewFS(sysfs_.mount_point());
  if (!fs) {
    logger_.Debug("failed to open sysfs", {{"error", fs.error()}});
    sink.Failed();
    return;
  }
  auto vulnerabilities = procfs::ReadCPUVulnerabilities(*fs);
  if (!vulnerabilities) {
    logger_.Debug("failed to get vulnerabilities", {{"error", vulnerabilities.error()}});
    sink.Failed();
    return;
  }
  for (const auto& [name, v] : *vulnerabilities) {
    // The label values must keep the order of the names given to NewDesc: codename, state,
    // mitigation.
    sink.Emit(desc_, metrics::ValueKind::Gauge, 1,
              {v.CodeName, procfs::VulnerabilityStateText(v.State), v.Mitigation});
  }
}

}  // namespace korvane::collectors
