/*
 * Puts HTTP basic authentication in front of the server by handing each request's Authorization
 * header to one BasicAuth built from the configured users. Quick is const and may leave the answer
 * open, while Check is non-const and gives a plain yes or no.
 */
#include "app/basic_auth_gate.h"

#include "http/request.h"
#include "web/basic_auth.h"

namespace korvane::app {
namespace {

class BasicAuthGate : public http::Gate {
 public:
  explicit BasicAuthGate(const web::WebConfig& config) : auth_(config.users) {}
  Verdict Quick(const http::HttpRequest& request) const override {
    switch (auth_.Quick(request.Header("Authorization"))) {
      case web::BasicAuth::Verdict::Allow:
        return Verdict::Allow;
      case web::BasicAuth::Verdict::Deny:
        return Verdict::Deny;
      // Unknown leaves the switch and becomes Undecided, so an open answer is never reported as a
      // denial.
      case web::BasicAuth::Verdict::Unknown:
        break;
    }
    return Verdict::Undecided;
  }
  bool Check(const http::HttpRequest& request) override {
    return auth_.Check(request.Header("Authorization"));
  }
  http::Response Refusal() const override {
    http::Response r = http::PlainError(401, "Unauthorized\n");
    r.SetHeader("WWW-Authenticate", "Basic");
    return r;
  }

 private:
  web::BasicAuth auth_;
};

}  // namespace

std::shared_ptr<http::Gate> NewBasicAuthGate(const web::WebConfig& config) {
  return std::make_shared<BasicAuthGate>(config);
}

}  // namespace korvane::app
