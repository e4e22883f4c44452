// The icon served at "/favicon.ico": one 32x32 image at 32 bits per pixel in
// the ICO format (4,286 bytes), drawn once at set-up. Read-only afterwards.
#pragma once

#include <string>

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
