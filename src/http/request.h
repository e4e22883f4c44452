// The socket-free side of HTTP: the incoming request as handlers see it, the
// response they build, and the request steps (Step, Exchange, Fail) that
// run ahead of a handler. Plain values; one request and its
// response belong to one connection at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvane::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET", "PURGE"
  std::string path;    // percent-decoded path of the request target
  std::string query;   // raw query string, without "?"
  HeaderList headers;

  // The first value of the header, or none.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Every value of the header, in the order sent.
  std::vector<std::string_view> Headers(std::string_view name) const;
};

// A streamed body. Next appends the following bytes to out (possibly none)
// and returns whether more follow; an error ends the response where it is.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual Result<bool> Next(std::string& out) = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;                    // the whole body, unless stream is set
  std::unique_ptr<BodyStream> stream;  // sent chunked when set
  bool written = false;                // a request step has answered
  // Told when sending the response fails (the client has gone).
  std::function<void(const korvane::Error&)> on_write_error;

  // Replaces every value of the header by this one.
  void SetHeader(std::string_view name, std::string value);
  std::optional<std::string_view> Header(std::string_view name) const;
};

// Fixed answers shared by every route.
Response NotFound();                                // 404 "404 page not found\n"
Response PlainError(int status, std::string body);  // text/plain + nosniff
// 301 to location; GET and HEAD also get the short HTML body.
Response MovedPermanently(std::string_view method, std::string location);

struct Exchange;
// A request step. It answers the request by writing into the exchange's
// response (for instance through Fail); a step that answered ends the
// request.
using Step = std::function<void(Exchange&)>;

// What a step works on: the request, the response being written and the
// error a failing step answers with.
struct Exchange {
  const HttpRequest& request;
  Response& response;
  std::optional<korvane::Error> error;

  // Answers with the status, Content-Type "text/html" and the text of error
  // as the whole body, no line break added.
  void Fail(int status);
};

// Runs the steps in order until one answers; returns whether one did.
bool RunSteps(const std::vector<Step>& steps, const HttpRequest& request, Response& response);

}  // namespace korvane::http
