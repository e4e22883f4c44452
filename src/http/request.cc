/*
 * Looks up and replaces headers, builds the fixed answers and runs the request steps. Header names
 * match without regard to ASCII case, and lookups return views into the header list, valid only
 * while that list stays unchanged. RunSteps passes one Exchange over the caller's response from
 * step to step; Fail fills that response and sets written, which stops the run.
 */
#include "http/request.h"

#include "base/ascii.h"

namespace korvane::http {
namespace {

// Enough of HTML escaping for a Location inside an attribute.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsFoldASCII(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpRequest::Headers(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers) {
    if (EqualsFoldASCII(k, name)) out.emplace_back(v);
  }
  return out;
}

void Response::SetHeader(std::string_view name, std::string value) {
  // Old values go whatever their casing, so setting "content-type" over "Content-Type" leaves one
  // entry.
  std::erase_if(headers, [&](const auto& h) { return EqualsFoldASCII(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsFoldASCII(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Response PlainError(int status, std::string body) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", "text/plain; charset=utf-8");
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.body = std::move(body);
  return r;
}

Response NotFound() { return PlainError(404, "404 page not found\n"); }  // exact text

Response MovedPermanently(std::string_view method, std::string location) {
  Response r;
  r.status = 301;
  if (method == "GET" || method == "HEAD") {
    r.SetHeader("Content-Type", "text/html; charset=utf-8");
    // Must come before the Location header is set, because that moves the text out of location.
    // Escaping matters for queries, where "&" can stand between parameters.
    r.body = "<a href=\"" + HTMLEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  r.SetHeader("Location", std::move(location));
  return r;
}

void Exchange::Fail(int status) {
  response.SetHeader("Content-Type", "text/html");
  response.status = status;
  response.body = error ? error->text() : std::string();
  // A set stream takes the place of body, so one left here would hide the error text.
  response.stream.reset();
  response.written = true;
}

bool RunSteps(const std::vector<Step>& steps, const HttpRequest& request, Response& response) {
  // An error stored by one step stays visible to the later ones. written must be false on entry,
  // or the run ends after the first step.
  Exchange r{request, response, std::nullopt};
  for (const Step& step : steps) {
    step(r);
    if (response.written) return true;
  }
  return false;
}

}  // namespace korvane::http
