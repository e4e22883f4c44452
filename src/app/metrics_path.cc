/*
 * Decides whether a configured path can be the metrics route; an unsuitable one is refused, not
 * rewritten.
 */
#include "app/metrics_path.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "http/router.h"

namespace korvane::app {

Status ValidateMetricsPath(std::string_view path) {
  // The trailing slash test refuses "/metrics/" and also "/" itself.
  bool clean = !path.empty() && path.front() == '/' && http::CleanPath(path) == path &&
               path.back() != '/' && path.find_first_of("?#") == std::string_view::npos;
  for (char c : path) {
    // Without the cast, bytes from 0x80 up would count as control characters where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') clean = false;
  }
  if (!clean || path == "/healthz" || path == "/favicon.ico") {
    return Error(
        fmt::format("invalid metrics path {}: it must be a clean absolute path other than \"/\", "
                    "\"/healthz\" and \"/favicon.ico\"",
                    Quote(path)));
  }
  return {};
}

}  // namespace korvane::app
