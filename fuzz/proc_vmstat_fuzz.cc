// /proc/vmstat scan: never crashes; skipping unselected names changes
// nothing about the values reported.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "collectors/vmstat.h"

namespace {

// Builds its own LineScanner, so the same text can be scanned twice from its start.
std::vector<double> Values(std::string_view text, bool report_bad) {
  korvane::procfs::LineScanner lines(text);
  std::vector<double> out;
  korvane::collectors::ScanVMStat(
      lines, report_bad,
      [&](std::string_view name, double v) {
        // Each name that reaches the callback must itself pass the selection check.
        if (!korvane::collectors::MatchVMStatField(name)) std::abort();
        out.push_back(v);
      },
      [](auto&&...) {});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto a = Values(text, true);
  const auto b = Values(text, false);
  if (a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i) {
    // NaN differs from itself, so two NaNs at one position are matched by the second half of the
    // test.
    if (!(a[i] == b[i] || (a[i] != a[i] && b[i] != b[i]))) std::abort();
  }
  return 0;
}
