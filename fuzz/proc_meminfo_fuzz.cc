// /proc/meminfo parser: never crashes; every error carries the marker, and
// a bytes value is never below its number.
#include <cstdlib>
#include <string_view>

#include "procfs/meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m =
      korvane::procfs::ParseMeminfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) {
    if (!m.error().message.starts_with("Error Parsing File: ")) std::abort();
    return 0;
  }
  for (size_t i = 0; i < m->number.size(); ++i) {
    if (m->number[i].has_value() != m->bytes[i].has_value()) std::abort();
    if (m->number[i] && *m->bytes[i] < *m->number[i]) std::abort();
  }
  return 0;
}
