/*
 * Turns one reading of the kernel's stat file into counters and gauges. The constructor makes the
 * descriptors once, and each scrape emits against them. A scrape uses a reading left in the
 * hand-off when there is one and otherwise reads the file itself; if that fails it logs the error,
 * marks the sink failed and sends no samples.
 */
#include "collectors/stat.h"

#include <utility>

#include "collectors/common.h"
#include "procfs/stat.h"

namespace korvane::collectors {

StatCollector::StatCollector(procfs::FS fs, std::shared_ptr<procfs::StatHandOff> stat_hand_off)
    : fs_(std::move(fs)),
      statHandOff_(std::move(stat_hand_off)),
      intr_(metrics::NewDesc(kNamespace, "", "intr_total", "Total number of interrupts serviced.")),
      ctxt_(metrics::NewDesc(kNamespace, "", "context_switches_total",
                             "Total number of context switches.")),
      forks_(metrics::NewDesc(kNamespace, "", "forks_total", "Total number of forks.")),
      btime_(metrics::NewDesc(kNamespace, "", "boot_time_seconds", "Node boot time, in unixtime.")),
      procsRunning_(metrics::NewDesc(kNamespace, "", "procs_running",
                                     "Number of processes in runnable state.")),
      procsBlocked_(metrics::NewDesc(kNamespace, "", "procs_blocked",
                                     "Number of processes blocked waiting for I/O to complete.")),
      softIRQ_(metrics::NewDesc(kNamespace, "", "softirqs_total", "Number of softirq calls.",
                                {"vector"})),
      logger_(logging::Default()) {}

// Returns null when procfs cannot be opened, so the caller must check. A null stat_hand_off is
// allowed: every scrape then reads the file itself.
std::unique_ptr<StatCollector> NewStatCollector(
    const procfs::Roots& roots, std::shared_ptr<procfs::StatHandOff> stat_hand_off) {
  auto fs = OpenProcFS(roots);
  if (!fs) return nullptr;
  return std::make_unique<StatCollector>(std::move(*fs), std::move(stat_hand_off));
}

void StatCollector::Collect(metrics::SampleSink& sink) const {
  std::optional<procfs::Stat> left;
  if (statHandOff_) left = statHandOff_->Take();
  // Only the direct read can fail here, since the hand-off gives a finished Stat or nothing.
  Result<procfs::Stat> st = left ? Result<procfs::Stat>(std::move(*left)) : procfs::ReadStat(fs_);
  if (!st) {
    logger_.Error("Error getting system statistics", {{"error", st.error()}});
    sink.Failed();
    return;
  }
  using metrics::ValueKind;
  sink.Emit(intr_, ValueKind::Counter, static_cast<double>(st->IRQTotal));
  sink.Emit(ctxt_, ValueKind::Counter, static_cast<double>(st->ContextSwitches));
  sink.Emit(forks_, ValueKind::Counter, static_cast<double>(st->ProcessCreated));
  sink.Emit(btime_, ValueKind::Gauge, static_cast<double>(st->BootTime));
  sink.Emit(procsRunning_, ValueKind::Gauge, static_cast<double>(st->ProcessesRunning));
  sink.Emit(procsBlocked_, ValueKind::Gauge, static_cast<double>(st->ProcessesBlocked));
  // SoftIRQ[i] and kSoftIRQVectors[i] share an index, so the order of the two must match. Each
  // vector is sent even when its count is zero, which keeps the set of labels the same from scrape
  // to scrape.
  for (size_t i = 0; i < procfs::kSoftIRQVectors.size(); ++i) {
    sink.Emit(softIRQ_, ValueKind::Counter, static_cast<double>(st->SoftIRQ[i]),
              {procfs::kSoftIRQVectors[i]});
  }
}

}  // namespace korvane::collectors
