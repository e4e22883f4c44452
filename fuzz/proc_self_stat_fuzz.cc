// /proc/<pid>/stat parser: never crashes.
#include <string_view>

#include "procfs/process_stat.h"

// Neither outcome of the parse is checked, so a run fails only by crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)korvane::procfs::ParseProcessStat(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
