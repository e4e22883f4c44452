// Byte-size texts of the log settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logging/byte_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto n =
      korvane::logging::ParseByteSize(std::string_view(reinterpret_cast<const char*>(data), size));
  // A parsed size must not be negative, and a rejected text must come with a message, even when
  // the input is empty.
  if (n && *n < 0) std::abort();
  if (!n && n.error().text().empty()) std::abort();
  return 0;
}
