// The web configuration file: TLS settings, headers and user hashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)korvane::web::ParseWebConfig(text, "fuzz/web.yml");
  (void)korvane::web::IsBcryptHash(text);
  return 0;
}
