// Service's HTTP set-up: the routes, the request steps in front of the
// metrics route, and what the web configuration adds (TLS, the
// authentication gate, headers).
#include <fmt/format.h>

#include <cstdio>

#include "app/basic_auth_gate.h"
#include "app/configuration.h"
#include "app/metrics_path.h"
#include "app/service.h"
#include "base/quote.h"
#include "http/favicon.h"
#include "http/healthz.h"
#include "http/landing_page.h"
#include "http/metrics_handler.h"
#include "http/ratelimit_step.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/logger.h"
#include "metrics/gather.h"
#include "metrics/registry.h"
#include "ratelimit/rate_limiter.h"
#include "web/config.h"
#include "web/tls.h"

namespace korvane::app {

// With no web configuration the result stays default: no TLS source, no gate, no extra headers.
// loadWebConfig must therefore have run before this.
Result<http::Security> Service::newSecurity() const {
  http::Security security;
  if (!webConfig_) return security;
  if (webConfig_->tls) {
    auto source = web::TlsContextSource::New(*webConfig_);
    if (!source) return source.error();
    // The callable shares ownership of the source, which thus lives as long as the callable does,
    // and each call asks for the current context instead of keeping the first one.
    security.tls = [shared = std::shared_ptr<web::TlsContextSource>(std::move(*source))] {
      return shared->Current();
    };
  }
  // An empty user list means no gate at all. Users without TLS are allowed, with a warning only.
  if (!webConfig_->users.empty()) {
    security.gate = NewBasicAuthGate(*webConfig_);
    if (!webConfig_->tls) {
      LOG_WARN(
          "Basic authentication over plain HTTP: passwords cross the network readable; "
          "add tls_server_config to {}",
          Quote(webConfig_->path));
    }
  }
  security.headers = webConfig_->headers;
  return security;
}

// A failure here does not end set-up: the null goes on to http::Ratelimit in setupHttpServer.
std::shared_ptr<ratelimit::RateLimiter> Service::newRateLimiter() const {
  auto limiter = ratelimit::NewRateLimiter(flags_.rate_limit_interval, flags_.rate_limit_size);
  if (!limiter) {
    LOG_ERROR("ratelimit middleware init error: {}", limiter.error().text());
    return nullptr;
  }
  return std::move(*limiter);
}

std::string Service::listenAddress() const {
  return fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
}

// Each step that can fail returns before the server is built, and server_ is set only near the
// end. After a failed set-up it is thus still null, which Stop checks for but Run does not.
Status Service::setupHttpServer() {
  metrics::RegisterPrometheus(*promReg_);
  auto mux = std::make_shared<http::Router>();

  const std::string& metrics_path = CommonConfig.MetricsPath;
  // Checked before any route is added, so the configured path cannot collide with the fixed routes
  // registered below.
  if (Status st = ValidateMetricsPath(metrics_path); !st) return st;
  Result<int> gzip_level = GzipLevelOf(CommonConfig);
  if (!gzip_level) return gzip_level.error();
  // Request steps guard the metrics route only: a liveness probe must never
  // be turned away by a scrape flood.
  mux->Handle(metrics_path,
              http::Route{http::NewMetricsHandler(*promReg_, *gzip_level), &handlers_, true});
  mux->Handle("/healthz",
              http::Route{[this](const http::HttpRequest& r) { return healthzHandler(r); }});

  // Takes effect although the metrics route already exists, because that route was given the
  // address of handlers_ and not a copy.
  if (flags_.use_ratelimit) Use(http::Ratelimit(newRateLimiter()));

  Result<http::Security> secured = newSecurity();
  if (!secured) return secured.error();
  http::Security security = std::move(*secured);
  // Noted now because security is moved into the server before the function ends, while the
  // printed line needs the scheme.
  const bool tls = static_cast<bool>(security.tls);
  Result<http::ConnectionLimits> limits = ConnectionLimitsOf(CommonConfig);
  if (!limits) return limits.error();

  // Holds the configured port, so port 0 shows as 0 here; Run logs the bound address once the
  // system has chosen one.
  std::string addr = listenAddress();
  // Not fmt::print: it throws when the write fails, and a standard output
  // nobody reads any more must cost this line only.
  std::string listening =
      fmt::format("Listening and serving {} on [{}://{}]\n", Name, tls ? "https" : "http", addr);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  // A piped standard output is usually block buffered, so without the flush the line could stay
  // unseen while the service runs.
  std::fflush(stdout);
  auto server = std::make_unique<http::Server>(addr, mux, std::move(security), *limits);

  // The metrics link is built from the configured path, so it follows a changed route.
  auto landing = std::make_shared<const http::LandingPageHandler>(http::NewLandingPage(
      "", Name, {{metrics_path, "Metrics"}, {"/healthz", "Health Check"}}, Version));
  // The server already shares this router, so routes added now still reach it. They must be in
  // place before Run starts serving.
  mux->Handle("/",
              http::Route{[landing](const http::HttpRequest& r) { return landing->ServeHTTP(r); }});
  mux->Handle("/favicon.ico",
              http::Route{[icon = std::make_shared<const http::favicon>(http::NewFavicon())](
                              const http::HttpRequest& r) { return icon->ServeHTTP(r); }});
  server_ = std::move(server);
  LOG_INFO("Server is running on {}", addr);
  return {};
}

http::Response Service::healthzHandler(const http::HttpRequest& request) const {
  return http::ServeHealthz(getName(), request);
}

// Steps are kept in the order they were added. No lock guards the list, so add them before serving
// starts.
void Service::Use(http::Step step) { handlers_.push_back(std::move(step)); }

}  // namespace korvane::app
