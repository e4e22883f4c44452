// The icon served at "/favicon.ico": one 32x32 image at 32 bits per pixel in
// the ICO format (4,286 bytes), built into the program. Read-only.
#pragma once

#include <string>
#include <utility>

#include "http/request.h"

namespace korvane::http {

class favicon {
 public:
  explicit favicon(std::string body) : body_(std::move(body)) {}
  Response ServeHTTP(const HttpRequest& request) const;
  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

// The built-in icon: a white "K" on a rounded tile in the landing page's
// blue gradient.
favicon NewFavicon();

}  // namespace korvane::http
