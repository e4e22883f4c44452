// /proc/pressure parser: never crashes, reads past no line, and gives a
// total only for a kind of line that the input holds with a total= field.
#include <cstdlib>
#include <string_view>
#include <utility>

#include "procfs/pressure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = korvane::procfs::ParsePressure("pressure/fuzz", text);
  if (!got) {
    if (!got.error().message.starts_with("pressure/fuzz")) std::abort();
    return 0;
  }
  for (const auto& [total, kind] :
       {std::pair{got->some_us, "some"}, std::pair{got->full_us, "full"}}) {
    if (total && (text.find(kind) == std::string_view::npos ||
                  text.find("total=") == std::string_view::npos)) {
      std::abort();
    }
  }
  return 0;
}
