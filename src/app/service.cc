#include "app/service.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/log_setup.h"
#include "base/fixed_texts.h"
#include "base/quote.h"
#include "cli/flags.h"
#include "config/load.h"
#include "http/favicon.h"
#include "http/healthz.h"
#include "http/landing_page.h"
#include "http/metrics_handler.h"
#include "http/ratelimit_step.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/default_logger.h"
#include "logging/logger.h"
#include "metrics/gather.h"
#include "metrics/registry.h"
#include "procfs/kept.h"
#include "ratelimit/rate_limiter.h"
#include "web/basic_auth.h"
#include "web/config.h"
#include "web/tls.h"

namespace korvane::app {
namespace {

// --hash-password: the password is the whole of standard input but for one
// final line break, so that "echo secret |" and a typed line both work.
int PrintPasswordHash() {
  std::string password;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) password.append(buf, n);
  if (password.ends_with("\n")) password.pop_back();
  if (password.ends_with("\r")) password.pop_back();
  if (password.empty()) {
    std::fputs("hash-password: empty password on standard input\n", stderr);
    return 1;
  }
  Result<std::string> hash = web::HashPassword(password, 10);
  if (!hash) {
    std::fprintf(stderr, "hash-password: %s\n", hash.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", hash->c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Basic authentication in front of every route.
class BasicAuthGate : public http::Gate {
 public:
  explicit BasicAuthGate(const web::WebConfig& config) : auth_(config.users) {}
  Verdict Quick(const http::HttpRequest& request) const override {
    switch (auth_.Quick(request.Header("Authorization"))) {
      case web::BasicAuth::Verdict::Allow:
        return Verdict::Allow;
      case web::BasicAuth::Verdict::Deny:
        return Verdict::Deny;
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

// config says what happened; the service logs it.
void Log(const config::Notices& notices) {
  for (const config::Notice& n : notices) {
    if (n.level == config::Notice::Level::Error) {
      LOG_ERROR("{}", n.text);
    } else {
      LOG_INFO("{}", n.text);
    }
  }
}

}  // namespace

void CheckExporterFlags(cli::FlagValues& flags) {
  // The scrape URI has no default of its own; an invalid one falls back to it.
  static constexpr std::string_view kDefaultScrapeURI = "";
  if (!flags.scrape_uri.empty()) {
    if (Status st = config::ValidateURI(flags.scrape_uri); !st) {
      LOG_WARN("Invalid scrape uri: {}", st.error().text());
      LOG_WARN("Use default scrape uri: {}", kDefaultScrapeURI);
      flags.scrape_uri = std::string(kDefaultScrapeURI);
    }
  }
  if (flags.insecure)
    LOG_WARN("Insecure mode enabled, this is not recommended for production use.");
}

void ApplyRootFlags(const cli::FlagValues& flags, config::Config& config) {
  if (flags.procfs_set) config.ProcfsPath = flags.procfs;
  if (flags.web_config_file_set) config.WebConfigFile = flags.web_config_file;
  if (flags.sysfs_set) config.SysfsPath = flags.sysfs;
  if (flags.read_header_timeout_set) config.ReadHeaderTimeout = flags.read_header_timeout;
  if (flags.idle_timeout_set) config.IdleTimeout = flags.idle_timeout;
  if (flags.max_connections_set) config.MaxConnections = flags.max_connections;
}

Result<http::ConnectionLimits> ConnectionLimitsOf(const config::Config& config) {
  return http::ParseConnectionLimits(
      {config.ReadHeaderTimeout, config.IdleTimeout, config.MaxConnections},
      procfs::KeptFiles::Get().Limit());
}

Service::Service(std::string name, std::string version)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(config::kDefaultConfig),
      LogSetup(SetupLog),
      promReg_(std::make_unique<metrics::ExpositionRegistry>()) {
  promReg_->OnBadSample([](const Error& e) {
    logging::Default().Error("failed to build sample", {{"error", e}});
  });
}

// The HTTP server goes first: its pool may still run a gather over promReg_.
Service::~Service() {
  server_.reset();
  signals_.reset();
}

std::unique_ptr<Service> NewService(std::string_view name, std::string_view version) {
  return std::make_unique<Service>(std::string(name), std::string(version));
}

void Service::PrintVersion() { LOG_INFO("{} version: {}\n", Name, Version); }

// A malformed command line, --help or --version ends the process in here.
Status Service::parse() {
  flags_ = cli::ValuesOrExit(std::move(CommandLine), Name + " " + Version);
  CheckExporterFlags(flags_);
  return {};
}

void Service::loadConfig() { Log(config::LoadConfig(flags_.config, CommonConfig)); }

Status Service::setupLog() { return LogSetup(CommonConfig.Logging); }

Status Service::unpack() {
  config::Notices notices;
  Status st = config::Unpack(flags_.config, ExporterConfig, notices);
  Log(notices);
  return st;
}

void Service::unpackOrDefault() {
  if (Status st = unpack(); !st) {
    LOG_ERROR("Failed to unpack config: {}", st.error().text());
    LOG_INFO("Use default config");
  }
}

Status Service::setupCollectors() {
  if (Status st = config::ValidateRoots(CommonConfig); !st) return st;
  if (EnrolCollectors) EnrolCollectors({CommonConfig.ProcfsPath, CommonConfig.SysfsPath});
  return {};
}

Status Service::SetUp() {
  if (Status st = parse(); !st) return st;
  // Nothing else runs yet: ending the process here leaves nothing behind.
  if (flags_.check_config) std::exit(CheckConfig());
  if (flags_.hash_password) std::exit(PrintPasswordHash());
  loadConfig();
  ApplyRootFlags(flags_, CommonConfig);
  if (Status st = setupLog(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
    return st;
  }
  if (Status st = setupCollectors(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
    return st;
  }
  if (Status st = loadWebConfig(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
    return st;
  }
  if (Status st = setupHttpServer(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
    return st;
  }
  unpackOrDefault();
  LOG_INFO("Using command-line parameters to override configuration parameters");
  ExporterConfig.ScrapeUri = flags_.scrape_uri;
  return {};
}

Status Service::loadWebConfig() {
  if (CommonConfig.WebConfigFile.empty()) return {};
  Result<web::WebConfig> web = web::LoadWebConfig(CommonConfig.WebConfigFile);
  if (!web) return web.error();
  webConfig_ = std::move(*web);
  return {};
}

Status ValidateMetricsPath(std::string_view path) {
  bool clean = !path.empty() && path.front() == '/' && http::CleanPath(path) == path &&
               path.back() != '/' && path.find_first_of("?#") == std::string_view::npos;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') clean = false;
  }
  if (!clean || path == "/healthz" || path == "/favicon.ico") {
    return Error(
        fmt::format("invalid metrics path {}: it must be a clean absolute path other than \"/\", "
                    "\"/healthz\" and \"/favicon.ico\"",
                    Quote(path)));
  }
  return {};
}

Result<http::Security> Service::newSecurity() const {
  http::Security security;
  if (!webConfig_) return security;
  if (webConfig_->tls) {
    auto source = web::TlsContextSource::New(*webConfig_);
    if (!source) return source.error();
    security.tls = [shared = std::shared_ptr<web::TlsContextSource>(std::move(*source))] {
      return shared->Current();
    };
  }
  if (!webConfig_->users.empty()) {
    security.gate = std::make_shared<BasicAuthGate>(*webConfig_);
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

std::shared_ptr<ratelimit::RateLimiter> Service::newRateLimiter() const {
  auto limiter = ratelimit::NewRateLimiter(flags_.rate_limit_interval, flags_.rate_limit_size);
  if (!limiter) {
    LOG_ERROR("ratelimit middleware init error: {}", limiter.error().text());
    return nullptr;
  }
  return std::move(*limiter);
}

Status Service::setupHttpServer() {
  metrics::RegisterPrometheus(*promReg_);
  auto mux = std::make_shared<http::ServeMux>();

  const std::string& metrics_path = CommonConfig.MetricsPath;
  if (Status st = ValidateMetricsPath(metrics_path); !st) return st;
  // Request steps guard the metrics route only: a liveness probe must never
  // be turned away by a scrape flood.
  mux->Handle(metrics_path, http::Route{http::NewMetricsHandler(*promReg_), &handlers_, true});
  mux->Handle("/healthz",
              http::Route{[this](const http::HttpRequest& r) { return healthzHandler(r); }});

  if (flags_.use_ratelimit) Use(http::Ratelimit(newRateLimiter()));

  Result<http::Security> secured = newSecurity();
  if (!secured) return secured.error();
  http::Security security = std::move(*secured);
  const bool tls = static_cast<bool>(security.tls);
  Result<http::ConnectionLimits> limits = ConnectionLimitsOf(CommonConfig);
  if (!limits) return limits.error();

  std::string addr = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  // Not fmt::print: it throws when the write fails, and a standard output
  // nobody reads any more must cost this line only.
  std::string listening =
      fmt::format("Listening and serving {} on [{}://{}]\n", Name, tls ? "https" : "http", addr);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  std::fflush(stdout);
  auto server = std::make_unique<http::Server>(addr, mux, std::move(security), *limits);

  auto landing = std::make_shared<const http::LandingPageHandler>(http::NewLandingPage(
      "", Name, {{metrics_path, "Metrics"}, {"/healthz", "Health Check"}}, Version));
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

void Service::Use(http::Step step) { handlers_.push_back(std::move(step)); }

Status Service::Run() {
  LOG_INFO(fixed_texts::kSetUpDone, Name);
  LOG_INFO(fixed_texts::kRunning, Name);
  auto listen_error = [](const Error& e) { LOG_ERROR("ListenAndServe Error: {}\n", e.text()); };
  if (Status st = server_->Listen(); !st) {
    listen_error(st.error());
    return st;
  }
  // The configured port may be 0: say which one the system chose.
  LOG_INFO("Server is listening on {}", server_->BoundAddress());
  // Signals wait, blocked, until the I/O thread reads them.
  Result<std::unique_ptr<SignalWatch>> signals = SignalWatch::New([this] { Exit(); });
  if (!signals) {
    listen_error(signals.error());
    return signals.error();
  }
  signals_ = std::move(*signals);
  server_->Watch(signals_->fd(), [watch = signals_.get()] { watch->HandlePending(); });
  Status st = server_->Start([this, listen_error](Status end) {
    if (!end) {
      listen_error(end.error());
      LOG_ERROR("Run error: {}", end.error().text());
      RunError = end.error();
    }
    Exit();
  });
  if (!st) listen_error(st.error());
  return st;
}

bool Service::Exit() {
  bool fired = false;
  std::call_once(callback_, [&] {
    ExitSignal.Fire();
    fired = true;
  });
  return fired;
}

void Service::Stop() {
  LOG_INFO("Stopping Server");
  logging::LogOutput("Shutting down server...");
  if (!server_) return;
  http::ShutdownResult r = server_->Shutdown(kStopDeadline);
  stop_timed_out_ = r.outcome == http::ShutdownOutcome::TimedOut;
  switch (r.outcome) {
    case http::ShutdownOutcome::Completed:
      LOG_INFO("Server gracefully stopped");
      break;
    case http::ShutdownOutcome::TimedOut:
      LOG_WARN("Server shutdown timed out");
      break;
    case http::ShutdownOutcome::Failed:
      LOG_ERROR("Server Shutdown Error: {}", r.error.text());
      break;
  }
}

uint16_t Service::WaitListening(std::chrono::milliseconds timeout) const {
  return server_ ? server_->WaitListening(timeout) : 0;
}

Status RunService(Service& s) {
  s.PrintVersion();
  if (Status st = s.SetUp(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
    return st;
  }
  return ServeUntilExit(s);
}

Status ServeUntilExit(Service& s) {
  if (Status st = s.Run(); !st) {
    LOG_ERROR("Run error: {}", st.error().text());
    s.RunError = st.error();
    s.Exit();
  }
  s.ExitSignal.Wait();
  s.Stop();
  LOG_INFO("Exit exporter server completed");
  if (s.RunError) return *s.RunError;
  return {};
}

int ExitStatus(const Status& st) {
  if (st) return 0;
  std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return 1;
}

Status Run(std::string_view name, std::string_view version, cli::ParseOutcome command_line,
           CollectorEnrolment enrol) {
  BlockTerminationSignals();
  logging::InitDefaultLog();
  std::unique_ptr<Service> s = NewService(name, version.empty() ? "1.0.0" : version);
  s->CommandLine = std::move(command_line);
  s->EnrolCollectors = std::move(enrol);
  Status st = RunService(*s);
  if (s->StopTimedOut()) {
    // A request outlived the stop deadline, and its worker may be stuck in a
    // kernel read that never returns: destroying the server would wait for
    // it, and so would the exit's destructors. The stop sequence is logged
    // (each line is written straight through), so end the process here with
    // its status and leave the rest to the kernel.
    int status = ExitStatus(st);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return st;
}

}  // namespace korvane::app
