// Router: the route table and its matching rules, plus the path helpers the
// connection uses before routing (target parsing, cleaning). Built during
// set-up and read-only afterwards, so any number of connections may route
// through it at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/request.h"

namespace korvane::http {

using Handler = std::function<Response(const HttpRequest&)>;

struct Route {
  Handler handler;
  // Steps run ahead of the handler; none when null. The list must outlive
  // the mux and may be filled after the route is registered.
  const std::vector<Step>* steps = nullptr;
  // The handler blocks (reads files): the server runs it on the collection
  // pool, never on the I/O thread.
  bool blocking = false;
};

// The cleaned form of a request path: a leading "/" added, doubled slashes,
// "." and ".." segments resolved; a final "/" kept when the path had one.
std::string CleanPath(std::string_view path);

// Splits a request target (origin form "/p?q" or absolute form
// "http://host/p?q") into its decoded path and raw query. Fails on any
// other form and on a malformed percent escape.
struct Target {
  std::string path;
  std::string query;
};
Result<Target> ParseTarget(std::string_view target);

// A path as it goes into a Location header: bytes that may not stand in a
// URL path are percent-escaped.
std::string EscapePath(std::string_view path);

class Router {
 public:
  // A pattern ending in "/" covers every path below it; any other pattern
  // matches its path alone. Registering a pattern twice keeps the first.
  void Handle(std::string pattern, Route route);

  // What answers a request: a fixed response (a 301 to the clean path or to
  // a subtree's slash form, or 404 when nothing matches) or a route.
  struct Resolution {
    const Route* route = nullptr;
    Response response;  // when route is null
  };
  Resolution Resolve(const HttpRequest& request) const;

 private:
  const Route* match(std::string_view path) const;

  std::map<std::string, Route, std::less<>> routes_;
};

}  // namespace korvane::http
