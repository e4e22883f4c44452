// CPU list parser: never crashes or runs away; a list never holds more
// numbers than its ranges can name.
#include <cstdlib>
#include <string_view>

#include "procfs/cpu_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = korvane::procfs::ParseCPUList(text);
  if (list && list->size() > (size / 2 + 1) * 65536) std::abort();
  return 0;
}
