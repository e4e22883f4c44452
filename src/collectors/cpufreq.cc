/*
 * Turns the frequency files of each CPU in /sys into gauges in hertz, plus one gauge per available
 * governor that marks the current one with 1. The factory opens /sys once, and each Collect reads
 * the records of all CPUs before it sends anything. A failed read therefore fails the scrape with
 * no samples sent.
 */
#include "collectors/cpufreq.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "collectors/common.h"

namespace korvane::collectors {
namespace {

constexpr std::string_view kSubsystem = "cpu";

// The kernel states frequencies in kHz.
double Hertz(uint64_t khz) { return static_cast<double>(khz) * 1000.0; }

}  // namespace

CPUFreqCollector::CPUFreqCollector(procfs::FS fs, std::size_t parallelism)
    : fs_(std::move(fs)),
      parallelism_(parallelism),
      cpuFreqHertz_(metrics::NewDesc(kNamespace, kSubsystem, "frequency_hertz",
                                     "Current cpu thread frequency in hertz.", {"cpu"})),
      cpuFreqMin_(metrics::NewDesc(kNamespace, kSubsystem, "frequency_min_hertz",
                                   "Minimum cpu thread frequency in hertz.", {"cpu"})),
      cpuFreqMax_(metrics::NewDesc(kNamespace, kSubsystem, "frequency_max_hertz",
                                   "Maximum cpu thread frequency in hertz.", {"cpu"})),
      cpuFreqScalingFreq_(metrics::NewDesc(kNamespace, kSubsystem, "scaling_frequency_hertz",
                                           "Current scaled CPU thread frequency in hertz.",
                                           {"cpu"})),
      cpuFreqScalingFreqMin_(metrics::NewDesc(kNamespace, kSubsystem, "scaling_frequency_min_hertz",
                                              "Minimum scaled CPU thread frequency in hertz.",
                                              {"cpu"})),
      cpuFreqScalingFreqMax_(metrics::NewDesc(kNamespace, kSubsystem, "scaling_frequency_max_hertz",
                                              "Maximum scaled CPU thread frequency in hertz.",
                                              {"cpu"})),
      cpuFreqScalingGovernor_(metrics::NewDesc(kNamespace, kSubsystem, "scaling_governor",
                                               "Current enabled CPU frequency governor.",
                                               {"cpu", "governor"})),
      logger_(logging::Default()) {}

std::unique_ptr<CPUFreqCollector> NewCPUFreqCollector(const procfs::Roots& roots) {
  auto fs = OpenSysFS(roots);
  // The caller gets null when /sys cannot be opened and must not register that result.
  if (!fs) return nullptr;
  return std::make_unique<CPUFreqCollector>(std::move(*fs));
}

void CPUFreqCollector::Collect(metrics::SampleSink& sink) const {
  auto slots = procfs::ReadCPUFreq(fs_, parallelism_);
  if (!slots) {
    logger_.Debug("Error getting CPU frequency stats", {{"error", slots.error()}});
    sink.Failed();
    return;
  }
  using metrics::ValueKind;
  // Holds views into the records of slots, which outlive this loop. Declared outside it so that
  // the storage is reused from CPU to CPU.
  std::vector<std::string_view> governors;
  for (const auto& slot : *slots) {
    // An empty slot has no record to report and does not stop the other CPUs.
    if (!slot) continue;
    const procfs::CPUFreqRecord& r = *slot;
    const std::pair<const metrics::DescPtr*, const std::optional<uint64_t>*> freqs[] = {
        {&cpuFreqHertz_, &r.cpuinfo_cur_freq},
        {&cpuFreqMin_, &r.cpuinfo_min_freq},
        {&cpuFreqMax_, &r.cpuinfo_max_freq},
        {&cpuFreqScalingFreq_, &r.scaling_cur_freq},
        {&cpuFreqScalingFreqMin_, &r.scaling_min_freq},
        {&cpuFreqScalingFreqMax_, &r.scaling_max_freq},
    };
    for (const auto& [desc, value] : freqs) {
      // A value that is absent sends no sample, so it cannot be mistaken for a frequency of 0.
      if (*value) sink.Emit(*desc, ValueKind::Gauge, Hertz(**value), {r.cpu});
    }
    if (r.scaling_governor.empty()) continue;
    // "performance schedutil": split at every single blank, so two blanks
    // give an empty piece. A piece met twice is sent once: a second sample
    // with the same labels would fail the whole scrape.
    governors.clear();
    // With "performance schedutil" and current governor schedutil this sends performance 0 and
    // schedutil 1. If the current governor is not in the list, all pieces get 0.
    std::string_view rest = r.scaling_available_governors;
    for (;;) {
      const std::size_t blank = rest.find(' ');
      const std::string_view piece = rest.substr(0, blank);
      if (std::find(governors.begin(), governors.end(), piece) == governors.end()) {
        governors.push_back(piece);
        sink.Emit(cpuFreqScalingGovernor_, ValueKind::Gauge, piece == r.scaling_governor ? 1 : 0,
                  {r.cpu, piece});
      }
      // Has to come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would not end.
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
}

}  // namespace korvane::collectors
