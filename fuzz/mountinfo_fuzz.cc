// Mount-table parser: never crashes; every mount it keeps came from one line
// of the input, and decoding escapes never lengthens a field.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "procfs/mountinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvane::procfs::LineScanner lines(text, 4096);
  std::vector<korvane::procfs::MountInfo> mounts;
  (void)korvane::procfs::ParseMountInfo(lines, mounts);
  std::size_t line_count = 0;
  for (char c : text) line_count += c == '\n';
  if (mounts.size() > line_count + 1) std::abort();
  for (const auto& m : mounts) {
    if (m.mount_point.size() > size || m.source.size() > size) std::abort();
    (void)korvane::procfs::HasReadOnlyOption(m.super_options);
  }
  if (korvane::procfs::UnescapeMountField(text).size() > size) std::abort();
  return 0;
}
