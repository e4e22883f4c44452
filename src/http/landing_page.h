// The HTML landing page served at "/": rendered once at set-up from the
// service's name, its links and its version, then served as fixed bytes.
// Read-only after construction, so any number of requests may share it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"

namespace korvane::http {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page) : landingPage_(std::move(page)) {}
  // The page for "/" itself; 404 for every other path the catch-all gets.
  Response ServeHTTP(const HttpRequest& request) const;
  const std::string& page() const { return landingPage_; }

 private:
  std::string landingPage_;
};

// The page with the name as title and heading, one list item per link in
// order, and the version; an empty CSS selects the built-in style sheet.
// Values are inserted unchanged: nothing is escaped for HTML.
LandingPageHandler NewLandingPage(std::string CSS, std::string Name,
                                  std::vector<LandingPageLinks> Links, std::string Version);

// The built-in style sheet.
std::string_view BuiltinLandingPageCSS();

}  // namespace korvane::http
