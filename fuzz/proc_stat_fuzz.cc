// /proc/stat parser: never crashes; a successful parse lists each CPU once,
// in ascending order.
#include <cstdlib>
#include <string_view>

#include "procfs/stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto st = korvane::procfs::ParseStat(std::string_view(reinterpret_cast<const char*>(data), size));
  if (st) {
    for (size_t i = 1; i < st->CPU.size(); ++i) {
      if (!(st->CPU[i - 1].cpu < st->CPU[i].cpu)) std::abort();
    }
  } else if (!st.error().message.starts_with("Error Parsing File: ")) {
    std::abort();
  }
  return 0;
}
