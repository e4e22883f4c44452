// Service's lifecycle: construction, the set-up steps in order, the run,
// the exit signal, the stop, and the process's exit status.
#include "app/service.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/actions.h"
#include "app/configuration.h"
#include "app/log_setup.h"
#include "base/fixed_texts.h"
#include "config/load.h"
#include "http/server.h"
#include "logging/default_logger.h"
#include "logging/logger.h"
#include "metrics/gather.h"
#include "procfs/batch.h"

namespace korvane::app {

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

Status Service::setupLog() { return LogSetup(CommonConfig.Logging); }

Status Service::setupCollectors() {
  if (Status st = config::ValidateRoots(CommonConfig); !st) return st;
  Result<collectors::Selection> selection = ChooseCollectors(CommonConfig);
  if (!selection) return selection.error();
  for (const std::string& warning : selection->warnings()) LOG_WARN("{}", warning);
  LOG_INFO("Collectors enabled: {}", fmt::join(selection->EnabledNames(), ", "));
  // Decided once for the process: where io_uring is refused the files are
  // read with pread, with the same bytes.
  const procfs::ReaderChoice reader = procfs::ChooseKernelFileReader(CommonConfig.IoUring);
  if (reader.reader == procfs::KernelFileReader::kIoUring) {
    LOG_INFO("Kernel files are read with io_uring");
  } else if (!CommonConfig.IoUring) {
    LOG_INFO("Kernel files are read with pread (ioUring is off)");
  } else {
    LOG_INFO("Kernel files are read with pread: {}", reader.refusal);
  }
  if (EnrolCollectors) EnrolCollectors(*selection);
  return {};
}

Status Service::SetUp() {
  if (Status st = parse(); !st) return st;
  loadConfig();
  ApplyFlagsOverFile(flags_, CommonConfig);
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

void Service::logListenError(const Error& error) {
  LOG_ERROR("ListenAndServe Error: {}\n", error.text());
}

Status Service::Run() {
  LOG_INFO(fixed_texts::kSetUpDone, Name);
  LOG_INFO(fixed_texts::kRunning, Name);
  if (Status st = server_->Listen(); !st) {
    logListenError(st.error());
    return st;
  }
  // The configured port may be 0: say which one the system chose.
  LOG_INFO("Server is listening on {}", server_->BoundAddress());
  // Signals wait, blocked, until the I/O thread reads them.
  Result<std::unique_ptr<SignalWatch>> signals = SignalWatch::New([this] { Exit(); });
  if (!signals) {
    logListenError(signals.error());
    return signals.error();
  }
  signals_ = std::move(*signals);
  server_->Watch(signals_->fd(), [watch = signals_.get()] { watch->HandlePending(); });
  Status st = server_->Start([this](Status end) {
    if (!end) {
      logListenError(end.error());
      LOG_ERROR("Run error: {}", end.error().text());
      RunError = end.error();
    }
    Exit();
  });
  if (!st) logListenError(st.error());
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
  RunCommandLineAction(s);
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
