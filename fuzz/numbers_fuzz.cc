// Integers and durations of the command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto n = korvane::ParseInt(text, 0)) {
    // A decimal rendering reads back as the same number.
    if (*korvane::ParseInt(std::to_string(*n), 0) != *n) std::abort();
  }
  if (auto d = korvane::ParseDuration(text)) {
    const auto again = korvane::ParseDuration(std::to_string(d->count()) + "ns");
    if (!again || *again != *d) std::abort();
  }
  return 0;
}
