#include "collectors/memory.h"

#include <utility>

namespace korvane::collectors {
namespace {

struct FieldSpec {
  std::string_view name;
  std::string_view key;
  bool bytes;
};

// The metric name part, the /proc/meminfo key it comes from, and whether the
// value is in bytes (the huge-page counts are plain counts).
constexpr FieldSpec kFields[] = {
    {"Active_bytes", "Active:", true},
    {"Active_anon_bytes", "Active(anon):", true},
    {"Active_file_bytes", "Active(file):", true},
    {"AnonHugePages_bytes", "AnonHugePages:", true},
    {"AnonPages_bytes", "AnonPages:", true},
    {"Bounce_bytes", "Bounce:", true},
    {"Buffers_bytes", "Buffers:", true},
    {"Cached_bytes", "Cached:", true},
    {"CmaFree_bytes", "CmaFree:", true},
    {"CmaTotal_bytes", "CmaTotal:", true},
    {"CommitLimit_bytes", "CommitLimit:", true},
    {"Committed_AS_bytes", "Committed_AS:", true},
    {"DirectMap1G_bytes", "DirectMap1G:", true},
    {"DirectMap2M_bytes", "DirectMap2M:", true},
    {"DirectMap4k_bytes", "DirectMap4k:", true},
    {"Dirty_bytes", "Dirty:", true},
    {"HardwareCorrupted_bytes", "HardwareCorrupted:", true},
    {"Hugepagesize_bytes", "Hugepagesize:", true},
    {"Inactive_bytes", "Inactive:", true},
    {"Inactive_anon_bytes", "Inactive(anon):", true},
    {"Inactive_file_bytes", "Inactive(file):", true},
    {"KernelStack_bytes", "KernelStack:", true},
    {"Mapped_bytes", "Mapped:", true},
    {"MemAvailable_bytes", "MemAvailable:", true},
    {"MemFree_bytes", "MemFree:", true},
    {"MemTotal_bytes", "MemTotal:", true},
    {"Mlocked_bytes", "Mlocked:", true},
    {"NFS_Unstable_bytes", "NFS_Unstable:", true},
    {"PageTables_bytes", "PageTables:", true},
    {"Percpu_bytes", "Percpu:", true},
    {"SReclaimable_bytes", "SReclaimable:", true},
    {"SUnreclaim_bytes", "SUnreclaim:", true},
    {"Shmem_bytes", "Shmem:", true},
    {"ShmemHugePages_bytes", "ShmemHugePages:", true},
    {"ShmemPmdMapped_bytes", "ShmemPmdMapped:", true},
    {"Slab_bytes", "Slab:", true},
    {"SwapCached_bytes", "SwapCached:", true},
    {"SwapFree_bytes", "SwapFree:", true},
    {"SwapTotal_bytes", "SwapTotal:", true},
    {"Unevictable_bytes", "Unevictable:", true},
    {"VmallocChunk_bytes", "VmallocChunk:", true},
    {"VmallocTotal_bytes", "VmallocTotal:", true},
    {"VmallocUsed_bytes", "VmallocUsed:", true},
    {"Writeback_bytes", "Writeback:", true},
    {"WritebackTmp_bytes", "WritebackTmp:", true},
    {"HugePages_Free", "HugePages_Free:", false},
    {"HugePages_Rsvd", "HugePages_Rsvd:", false},
    {"HugePages_Surp", "HugePages_Surp:", false},
    {"HugePages_Total", "HugePages_Total:", false},
};
static_assert(std::size(kFields) == procfs::kMeminfoKeys.size());

}  // namespace

MemoryCollector::MemoryCollector(procfs::FS procfs)
    : procfs_(std::move(procfs)), logger_(logging::Default()) {
  // The descriptors never change, so they are made once rather than per
  // sample.
  for (const FieldSpec& f : kFields) {
    fields_.push_back(
        Field{f.name, procfs::MeminfoKeyIndex(f.key), f.bytes,
              metrics::NewDesc("node", "memory", f.name,
                               "Memory information field " + std::string(f.name) + ".")});
  }
}

std::unique_ptr<MemoryCollector> NewMemoryCollector(const procfs::Roots& roots) {
  auto procfs = procfs::NewProcFS(roots.proc);
  if (!procfs) {
    logging::Default().Error("failed to open procfs", {{"error", procfs.error()}});
    return nullptr;
  }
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
    return;
  }
  for (const Field& f : fields_) {
    const auto i = static_cast<size_t>(f.key);
    const auto& v = f.bytes ? m.bytes[i] : m.number[i];
    if (v) sink.Emit(f.desc, metrics::ValueKind::Gauge, static_cast<double>(*v));
  }
}

}  // namespace korvane::collectors
