// /proc/net/dev line parser: never crashes; a parsed line's name is the
// text before its first ':', non-empty and without white space at its ends.
#include <cstdlib>
#include <string_view>

#include "procfs/netdev.h"
#include "procfs/read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::procfs::LineScanner lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view line;
  while (lines.Next(line)) {
    const auto d = korvane::procfs::ParseNetDevLine(line);
    if (!d) continue;
    const std::string_view name = d->device;
    if (name.empty() || name.find(':') != std::string_view::npos) std::abort();
    if (korvane::procfs::IsSpace(name.front()) || korvane::procfs::IsSpace(name.back())) {
      std::abort();
    }
    if (line.substr(0, line.find(':')).find(name) == std::string_view::npos) std::abort();
  }
  return 0;
}
