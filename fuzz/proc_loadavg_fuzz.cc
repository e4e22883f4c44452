// /proc/loadavg parser: never crashes.
#include <string_view>

#include "collectors/loadavg.h"

// The parse result is dropped: a run fails only if the parser itself crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)korvane::collectors::parseLoad(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
