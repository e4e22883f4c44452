/*
 * Turns a comma-separated CPU list into numbers in one pass: each turn of the loop cuts off the
 * text before the next comma and reads it as a single number or as a range split at its dash. The
 * first bad item ends the parse, and its error replaces the numbers gathered so far.
 */
#include "procfs/cpu_list.h"

#include <string>

#include "base/number.h"

namespace korvane::procfs {
namespace {

// A range may not name more CPUs than 16-bit numbers can tell apart: a
// corrupt "0-4294967295" would otherwise make a list of billions.
constexpr int64_t kMaxRangeSpan = 1 << 16;

}  // namespace

// /sys/devices/system/cpu/isolated: "2-3,6\n"
Result<std::vector<uint16_t>> ParseCPUList(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<uint16_t> cpus;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    // A leading dash makes a range with an empty start, so "-3" fails as a bad start and is not
    // read as minus three.
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      int64_t n = 0;
      const NumError e = ParseInt64(item, n);
      if (e != NumError::None) return NumErrorText(item, e);
      cpus.push_back(static_cast<uint16_t>(n));
      continue;
    }
    if (item.find('-', dash + 1) != std::string_view::npos) {
      return Error("invalid cpu range: " + std::string(item));  // exact text, do not reword
    }
    int64_t first = 0, last = 0;
    const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
    if (NumError e = ParseInt64(a, first); e != NumError::None) {
      return Error("invalid cpu start range: " + NumErrorText(a, e).message);
    }
    if (NumError e = ParseInt64(b, last); e != NumError::None) {
      return Error("invalid cpu end range: " + NumErrorText(b, e).message);
    }
    if (first > last) continue;
    // Neither end can hold a minus sign, so the subtraction cannot overflow. "0-65535" has a
    // difference of 65535 and passes; "0-65536" is refused.
    if (last - first >= kMaxRangeSpan) return Error("invalid cpu range: " + std::string(item));
    for (int64_t n = first;; ++n) {
      cpus.push_back(static_cast<uint16_t>(n));
      // Leaving after the push keeps n from stepping past last, which would overflow if last were
      // the largest int64_t.
      if (n == last) break;
    }
  }
  return cpus;
}

}  // namespace korvane::procfs
