// The check of the configured metrics path: it must be a route of its own
// beside the landing page, the health check and the icon.
#pragma once

#include <string_view>

#include "base/result.h"

namespace korvane::app {

// Fails with "invalid metrics path <quoted path>: it must be a clean absolute
// path other than "/", "/healthz" and "/favicon.ico"".
Status ValidateMetricsPath(std::string_view path);

}  // namespace korvane::app
