// The log set-up step of the service: from the log settings to the service
// logger writing into its rotating file.
#pragma once

#include "base/result.h"
#include "config/config.h"

namespace korvane::app {

// Parses MaxSize, builds the FileRotator from LogPath, the size and MaxAge,
// and hands it to Init with Level. When MaxSize does not parse, logs
// "Parsing log size failed: <error>" and returns that error; the logger then
// stays as it was and nothing is created on disk.
Status SetupLog(const config::LogSettings& settings);

// SetupLog's check of MaxSize alone, with the same log line on failure; opens
// nothing.
Result<int64_t> LogMaxSize(const config::LogSettings& settings);

}  // namespace korvane::app
