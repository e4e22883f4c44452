/*
 * Exports the fields of the parsed meminfo as gauges, one per entry of kMeminfoFields. The
 * constructor makes the descriptors in table order, and Collect walks them by the same index, so
 * descs_[i] must stay matched to entry i of the table.
 */
#include "collectors/memory.h"

#include <utility>

#include "collectors/common.h"

namespace korvane::collectors {

MemoryCollector::MemoryCollector(procfs::FS procfs)
    : procfs_(std::move(procfs)), logger_(logging::Default()) {
  // The descriptors never change, so they are made once rather than per
  // sample.
  for (const procfs::MeminfoField& f : procfs::kMeminfoFields) {
    descs_.push_back(metrics::NewDesc(kNamespace, "memory", f.name,
                                      "Memory information field " + std::string(f.name) + "."));
  }
}

std::unique_ptr<MemoryCollector> NewMemoryCollector(const procfs::Roots& roots) {
  auto procfs = OpenProcFS(roots);
  // Null tells the caller that the proc file system could not be opened, so the result must be
  // checked before use.
  if (!procfs) return nullptr;
  return std::make_unique<MemoryCollector>(std::move(*procfs));
}

Status MemoryCollector::getMemInfo(procfs::Meminfo& out) const {
  auto m = procfs::ReadMeminfo(procfs_);
  if (!m) return Error("failed to get memory info: " + m.error().message);
  out = *m;
  return {};
}

void MemoryCollector::Collect(metrics::SampleSink& sink) const {
  procfs::Meminfo m;
  if (auto s = getMemInfo(m); !s) {
    logger_.Error("Error getting memory info", {{"error", s.error()}});
    sink.Failed();
    return;
  }
  for (size_t i = 0; i < descs_.size(); ++i) {
    // The table says whether a field is a byte size or a plain number. One that holds no value is
    // left out rather than sent as zero.
    const auto& v = procfs::kMeminfoFields[i].bytes ? m.bytes[i] : m.number[i];
    if (v) sink.Emit(descs_[i], metrics::ValueKind::Gauge, static_cast<double>(*v));
  }
}

}  // namespace korvane::collectors
