// The liveness document served at "/healthz": a fixed JSON object that says
// the service runs. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/request.h"

namespace korvane::http {

struct healthzResponse {
  std::string Status;
  std::string Message;
};

// Compact JSON, "status" first, then one line break. "<", ">" and "&" are
// written as \u003c, \u003e and \u0026 so the body is safe inside HTML.
Result<std::string> EncodeHealthz(const healthzResponse& doc);

// Appends a JSON string literal for text (invalid UTF-8 becomes U+FFFD).
void AppendJSONString(std::string& out, std::string_view text);

using HealthzEncoder = std::function<Result<std::string>(const healthzResponse&)>;

// Answers one request for the health check of the service `name`, whatever
// its method, query or headers. A failed encoding is logged and answered 500.
Response ServeHealthz(std::string_view name, const HttpRequest& request,
                      const HealthzEncoder& encode = EncodeHealthz);

}  // namespace korvane::http
