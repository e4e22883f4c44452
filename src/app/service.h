// Service: the running service. It owns its configuration, the exposition
// registry, the request steps, the HTTP server and the exit signal. Set-up
// runs on the main task before any other task exists; afterwards only Exit
// (any thread) and the I/O thread's write of RunError touch it concurrently.
// Its members are defined by job: the lifecycle in service.cc, the reading
// of its settings in configuration.cc, the HTTP routes in routes.cc and the
// dry set-up of --check-config in check_config.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/signals.h"
#include "base/result.h"
#include "cli/flags.h"
#include "collectors/register.h"
#include "config/config.h"
#include "http/request.h"
#include "http/server.h"
#include "procfs/fs.h"
#include "web/config.h"

namespace korvane::metrics {
class ExpositionRegistry;
}
namespace korvane::http {
class Server;
struct HttpRequest;
struct Response;
}  // namespace korvane::http

namespace korvane::ratelimit {
class RateLimiter;
}

namespace korvane::app {

// Builds the chosen collectors and enrols them where the exposition registry
// will find them.
using CollectorEnrolment = std::function<void(const collectors::Selection&)>;

inline constexpr std::chrono::seconds kStopDeadline{1};

class Service {
 public:
  Service(std::string name, std::string version);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string Name;
  std::string Version;
  // What the entry point read from the command line; parse takes the flag
  // values from it. A test's Service gets the defaults.
  cli::ParseOutcome CommandLine;
  config::Config CommonConfig;
  Event ExitSignal;
  // The error the HTTP server ended with; written before ExitSignal fires,
  // read by the main task after.
  std::optional<Error> RunError;
  config::Settings ExporterConfig;
  // The log set-up step (SetupLog). In-process tests that record
  // the service log in memory put a step here that leaves the logger alone.
  std::function<Status(const config::LogSettings&)> LogSetup;
  // Runs once during set-up, when the roots and the choice of collectors
  // are known and checked; empty in tests that enrol collectors of their own.
  CollectorEnrolment EnrolCollectors;

  // Logs "<name> version: <version>".
  void PrintVersion();
  // parse, loadConfig, setupLog, setupCollectors, setupHttpServer, then the
  // exporter settings.
  Status SetUp();
  // --check-config: parse, then the rest of set-up as far as it can go
  // without touching anything (no log file, no listener, no collector).
  // Prints the settings a start would use to standard output and returns the
  // exit status: 1 when a start would log an error or fail, else 0.
  int CheckConfig();
  // Listens and starts serving, with signals taken on the I/O thread, and
  // returns. When the HTTP server later ends by a failure, the error is
  // logged and stored in RunError; any end fires the exit signal.
  Status Run();
  // Fires the exit signal; any number of calls from any thread fire it once.
  // True for the one call that fired it.
  bool Exit();
  // Shuts the HTTP server down with the stop deadline and logs the outcome.
  void Stop();
  // Whether Stop gave up at the deadline with requests still running.
  bool StopTimedOut() const { return stop_timed_out_; }
  // Appends a request step; steps run ahead of the metrics handler.
  void Use(http::Step step);

  // The bound port once the server listens (0 after a failure or when the
  // wait ran out); lets tests use port 0.
  uint16_t WaitListening(std::chrono::milliseconds timeout) const;

 private:
  const std::string& getName() const { return Name; }

  // Takes the flag values from CommandLine and checks the exporter flags; a
  // malformed command line or --help ends the process.
  Status parse();
  // Reads the configuration file into CommonConfig; reports its own
  // problems and never fails.
  void loadConfig();
  // Switches the service logger to the rotating file (through LogSetup).
  Status setupLog();
  // Checks the roots and the choice of collectors, then enrols the chosen
  // ones on those roots.
  Status setupCollectors();
  // The limiter of the rate-limit step; null, after logging why, when it
  // cannot be built.
  std::shared_ptr<ratelimit::RateLimiter> newRateLimiter() const;
  // Reads the web configuration file, when one is set, into webConfig_.
  Status loadWebConfig();
  // TLS, authentication and headers as webConfig_ asks; the first TLS
  // context is built here, so a bad certificate or key fails set-up.
  Result<http::Security> newSecurity() const;
  Status setupHttpServer();
  // "<Address>:<Port>" of CommonConfig, as the HTTP server is given it.
  std::string listenAddress() const;
  // The line a start logs when its server cannot listen or stops serving.
  static void logListenError(const Error& error);
  // Reads the exporter settings into ExporterConfig.
  Status unpack();
  // unpack, logging a failure and going on.
  void unpackOrDefault();

  http::Response healthzHandler(const http::HttpRequest& request) const;

  cli::FlagValues flags_;  // set by parse
  std::unique_ptr<metrics::ExpositionRegistry> promReg_;
  std::vector<http::Step> handlers_;
  std::once_flag callback_;  // fires ExitSignal once
  std::unique_ptr<http::Server> server_;
  std::optional<web::WebConfig> webConfig_;
  std::unique_ptr<SignalWatch> signals_;  // watched by server_, so it outlives it
  bool stop_timed_out_ = false;           // written by Stop on the main task
};

// A new Service with the built-in default configuration and an empty
// exposition registry.
std::unique_ptr<Service> NewService(std::string_view name, std::string_view version);

// The whole life of the service: default logging, a new Service, set-up,
// serving until a signal or a failure, the stop. Returns the set-up error or
// the error the HTTP server ended with. When the stop ran out of time with
// requests still running, it ends the process itself (as ExitStatus says)
// rather than wait for them.
Status Run(std::string_view name, std::string_view version, cli::ParseOutcome command_line,
           CollectorEnrolment enrol = {});

// The process's exit status for what Run returned: 0, or 1 after writing the
// error's text to standard error.
int ExitStatus(const Status& st);

// Run's part after NewService, over a Service whose configuration the caller
// may have changed (tests listen on 127.0.0.1:0 this way): a command-line
// action, or the version line and the start.
Status RunService(Service& service);

// RunService's part after SetUp: the start, the wait for the exit signal, the
// stop. Returns the error the HTTP server ended with, if any.
Status ServeUntilExit(Service& service);

}  // namespace korvane::app
