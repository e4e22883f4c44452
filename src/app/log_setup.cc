/*
 * Swaps the service logger over to the rotating file, with the size check first so that bad
 * settings return before any rotator is built.
 */
#include "app/log_setup.h"

#include "logging/byte_size.h"
#include "logging/file_rotator.h"
#include "logging/logger.h"

namespace korvane::app {

Result<int64_t> LogMaxSize(const config::LogSettings& settings) {
  auto max_size = logging::ParseByteSize(settings.MaxSize);
  // During SetupLog this goes to the logger installed earlier, as Init has not run.
  if (!max_size) LOG_ERROR("Parsing log size failed: {}", max_size.error().text());
  return max_size;
}

Status SetupLog(const config::LogSettings& settings) {
  auto max_size = LogMaxSize(settings);
  if (!max_size) return max_size.error();
  logging::Init(logging::NewFileRotator(settings.LogPath, *max_size, settings.MaxAge),
                settings.Level);
  return {};
}

}  // namespace korvane::app
