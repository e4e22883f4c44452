/*
 * Answers a health request with a two-member JSON document naming the service. ServeHealthz fills
 * the document and hands it to the encoder it was given; the result becomes either a logged 500 or
 * a 200-style body with a hook for write errors. The default encoder builds both strings through
 * AppendJSONString.
 */
#include "http/healthz.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"
#include "logging/logger.h"

namespace korvane::http {

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    CodePoint r = DecodeUTF8(text);
    // The loop ends because each decode reports how many bytes it read; a width of zero would
    // leave it spinning.
    text.remove_prefix(static_cast<size_t>(r.width));
    switch (r.value) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Control characters, the HTML-special three and the JavaScript line
    // separators go out as \u escapes.
    if (r.value < 0x20 || r.value == '<' || r.value == '>' || r.value == '&' || r.value == 0x2028 ||
        r.value == 0x2029) {
      out += "\\u";
      AppendHex(out, static_cast<uint32_t>(r.value), 4);
      continue;
    }
    AppendUTF8(out, r.value);
  }
  out += '"';
}

Result<std::string> EncodeHealthz(const healthzResponse& doc) {
  std::string out = "{\"status\":";
  AppendJSONString(out, doc.Status);
  out += ",\"message\":";
  AppendJSONString(out, doc.Message);
  out += "}\n";
  return out;
}

Response ServeHealthz(std::string_view name, const HttpRequest& request,
                      const HealthzEncoder& encode) {
  healthzResponse doc{"ok", fmt::format("{} is running normally.", name)};  // exact text
  // Holds the request by reference, so it may be called only before this function returns.
  auto request_fields = [&request](const Error& error) {
    return std::vector<logging::Field>{
        {"method", request.method}, {"path", request.path}, {"error", error}};
  };
  Result<std::string> body = encode(doc);
  if (!body) {
    KLOG_FIELDS(logging::Level::Error, request_fields(body.error()),
                "Failed to encode healthz response");
    return PlainError(500, "Internal Server Error\n");
  }
  Response r;
  r.SetHeader("Content-Type", "application/json");
  r.body = std::move(*body);
  // The writer outlives the request's fields, so keep copies for the log.
  r.on_write_error = [method = request.method, path = request.path](const Error& error) {
    KLOG_FIELDS(logging::Level::Error,
                (std::vector<logging::Field>{{"method", method}, {"path", path}, {"error", error}}),
                "Failed to write healthz response to client");
  };
  return r;
}

}  // namespace korvane::http
