// CPU lists as the kernel writes them in /sys (isolated, offline, ...):
// comma-separated CPU numbers and inclusive ranges, e.g. "0-3,8,10-11\n".
// Pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::procfs {

// The CPU numbers in the order met, each kept as its low 16 bits. One
// trailing line feed is dropped; any other white space is an error. Empty
// items are skipped, so "" and "\n" give an empty list. Errors: the number
// parser's own, "invalid cpu range: %s", "invalid cpu start range: %w",
// "invalid cpu end range: %w".
Result<std::vector<uint16_t>> ParseCPUList(std::string_view text);

}  // namespace korvane::procfs
