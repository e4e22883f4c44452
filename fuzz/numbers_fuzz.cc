// Integers and durations of the command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto n = korvane::cli::ParseInt(text)) {
    // A decimal rendering reads back as the same number.
    if (*korvane::cli::ParseInt(std::to_string(*n)) != *n) std::abort();
  }
  if (auto d = korvane::cli::ParseDuration(text)) {
    const auto again = korvane::cli::ParseDuration(std::to_string(d->count()) + "ns");
    if (!again || *again != *d) std::abort();
  }
  return 0;
}
