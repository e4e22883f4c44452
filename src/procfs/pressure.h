// The pressure stall files of /proc/pressure: for one resource (cpu, memory,
// io, irq), the total time in microseconds that some or all runnable tasks
// were stalled on it. Pure functions over bytes, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

// The totals of one file; a line the file does not hold is empty (irq has
// no "some" line, cpu had no "full" line before Linux 5.13).
struct PressureTotals {
  std::optional<uint64_t> some_us;
  std::optional<uint64_t> full_us;
};

// Parses a whole file:
//    some avg10=0.31 avg60=0.12 avg300=0.03 total=9403374079
//    full avg10=0.00 avg60=0.00 avg300=0.00 total=0
// Only total= is read; the averages and fields a later kernel may add are
// not. A line of another kind than some or full is passed over. Errors read
// `<file> line "<line>": <reason>`: a some or full line without a decimal
// uint64 total, or given twice; `<file>: line longer than 65536 bytes`.
Result<PressureTotals> ParsePressure(std::string_view file, std::string_view text);

}  // namespace korvane::procfs
