// VMStatCollector: the page-in/out, swap-in/out, page-fault and OOM-kill
// counters of /proc/vmstat, as untyped samples named after the kernel's own
// names. Keeps only the descriptors of the names it has met, under its own
// lock; Collect may run concurrently.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/number.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/read.h"

namespace korvane::collectors {

// The names selected, as a regular expression searched in the name.
inline constexpr std::string_view kVMStatFieldPattern = "^(oom_kill|pgpg|pswp|pg.*fault).*";

// Whether a /proc/vmstat name matches kVMStatFieldPattern, without a regex
// engine. Names are fields of a line, so they hold no white space.
bool MatchVMStatField(std::string_view name);

// pgmajfault 1042
// Walks the lines of /proc/vmstat and calls on_value(name, value) for each
// line of two fields whose name is selected and whose value is a number.
// With report_bad_values, on_bad(name, value, error) is called for every line
// of two fields whose value is no number, selected or not; without it,
// lines whose names are not selected are not looked at any further.
template <typename OnValue, typename OnBad>
void ScanVMStat(procfs::LineScanner& lines, bool report_bad_values, OnValue&& on_value,
                OnBad&& on_bad) {
  std::string_view line;
  while (lines.Next(line)) {
    // Selected names begin with "o" or "p": other lines need no splitting
    // unless bad values are to be reported.
    if (!report_bad_values && !line.empty() && line[0] != 'p' && line[0] != 'o' &&
        !procfs::IsSpace(line[0])) {
      continue;
    }
    procfs::FieldScanner fields(line);
    std::string_view name, value, extra;
    if (!fields.Next(name)) continue;
    const bool selected = MatchVMStatField(name);
    if (!selected && !report_bad_values) continue;
    if (!fields.Next(value) || fields.Next(extra)) continue;
    double v = 0;
    if (const NumError e = ParseFloat64(value, v); e != NumError::None) {
      on_bad(name, value, NumErrorText(value, e));
      continue;
    }
    if (selected) on_value(name, v);
  }
}

class VMStatCollector : public metrics::Metric {
 public:
  explicit VMStatCollector(const procfs::FS& procfs);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  // The descriptor of a selected name, made on its first sighting and kept:
  // the set of names is small and fixed by the kernel.
  metrics::DescPtr descFor(std::string_view name) const;

  std::string path_;
  mutable Mutex descsMutex_;
  mutable std::map<std::string, metrics::DescPtr, std::less<>> descs_ GUARDED_BY(descsMutex_);
  logging::DefaultLogger& logger_;
};

// Cannot fail and opens nothing.
std::unique_ptr<VMStatCollector> NewVMStatCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
