// The configuration file, decoded both ways, and the scrape URI check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvane::config::Config config = korvane::config::kDefaultConfig;
  (void)korvane::config::DecodeConfig(text, config);
  korvane::config::Settings settings;
  (void)korvane::config::DecodeSettings(text, settings);
  (void)korvane::config::ValidateURI(text);
  return 0;
}
