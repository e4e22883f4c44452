// VMStatCollector: the page-in/out, swap-in/out, page-fault and OOM-kill
// counters of /proc/vmstat, as untyped samples named after the kernel's own
// names. Keeps nothing between scrapes; Collect may run concurrently.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// The names selected, as a regular expression searched in the name.
inline constexpr std::string_view kVMStatFieldPattern = "^(oom_kill|pgpg|pswp|pg.*fault).*";

// Whether a /proc/vmstat name matches kVMStatFieldPattern, without a regex
// engine. Names are fields of a line, so they hold no white space.
bool MatchVMStatField(std::string_view name);

class VMStatCollector : public metrics::Metric {
 public:
  explicit VMStatCollector(std::string proc_root);
  void Collect(metrics::SampleSink& sink) const override;

 private:
  std::string path_;
  logging::DefaultLogger& logger_;
};

// Cannot fail and opens nothing.
std::unique_ptr<VMStatCollector> NewVMStatCollector(const procfs::Roots& roots = {});

}  // namespace korvane::collectors
