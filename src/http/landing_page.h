// The HTML landing page served at "/": rendered once at set-up from the
// service's name, its links and its version, then served as fixed bytes.
// Read-only after construction, so any number of requests may share it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/request.h"

namespace korvane::http {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

struct LandingPageConfig {
  std::string CSS;  // empty selects the built-in style sheet
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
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

// Values are inserted unchanged: nothing is escaped for HTML.
Result<LandingPageHandler> NewLandingPage(std::string CSS, std::string Name,
                                          std::vector<LandingPageLinks> Links, std::string Version);

// The small template language of the page: {{.Field}} inserts a field of
// the config, {{range .Links}}...{{end}} repeats its body per link, inside
// which {{.Address}} and {{.Text}} name the link's fields. Fails on an
// unknown field or an unclosed action.
Result<std::string> RenderLandingPage(std::string_view tmpl, const LandingPageConfig& config);

// The built-in style sheet.
std::string_view BuiltinLandingPageCSS();

}  // namespace korvane::http
