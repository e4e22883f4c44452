// Service::CheckConfig: the set-up of a start, dry. Every check is the one a
// start makes, logging the same texts through the same code; only the steps
// that act (opening the log file, enrolling collectors, binding the listener)
// are left out. The listen address is parsed and looked up as a start does,
// but never bound: the running instance being reconfigured usually holds the
// port.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/configuration.h"
#include "app/log_setup.h"
#include "app/metrics_path.h"
#include "app/service.h"
#include "base/number.h"
#include "base/quote.h"
#include "cli/flags.h"
#include "config/load.h"
#include "http/address.h"
#include "http/limits.h"
#include "logging/line_format.h"
#include "logging/logger.h"

namespace korvane::app {
namespace {

// Formats as the default set-up does, counting the entries of error level and
// above on the way.
class ErrorCounter : public logging::EntryFormatter {
 public:
  explicit ErrorCounter(int* errors) : errors_(errors) {}
  std::string Format(const logging::Entry& entry) override {
    if (entry.level <= logging::Level::Error) ++*errors_;
    return text_.Format(entry);
  }

 private:
  int* errors_;
  logging::TextFormatter text_;
};

// An unknown level is no error, but a start warns about it; a scratch logger
// lets the same code say so without changing the service logger's level.
void WarnAboutLevel(const std::string& level) {
  logging::Logger scratch;
  scratch.SetOutput(logging::StderrOutput());
  scratch.SetFormatter(std::make_unique<logging::TextFormatter>());
  logging::Init(nullptr, level, scratch);
}

}  // namespace

int Service::CheckConfig() {
  int errors = 0;
  logging::Service().SetFormatter(std::make_unique<ErrorCounter>(&errors));

  if (Status st = parse(); !st) LOG_ERROR("SetUp error: {}", st.error().text());
  loadConfig();
  ApplyFlagsOverFile(flags_, CommonConfig);
  const config::LogSettings& log = CommonConfig.Logging;
  WarnAboutLevel(log.Level);
  if (auto size = LogMaxSize(log); !size) {
    LOG_ERROR("SetUp error: {}", size.error().text());
  }
  if (Status st = config::ValidateRoots(CommonConfig); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
  }
  // Checked as a start checks them, and built as far as that opens nothing.
  Result<collectors::Selection> selection = ChooseCollectors(CommonConfig);
  if (!selection) {
    LOG_ERROR("SetUp error: {}", selection.error().text());
  } else {
    for (const std::string& warning : selection->warnings()) LOG_WARN("{}", warning);
  }
  if (Status st = ValidateMetricsPath(CommonConfig.MetricsPath); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
  }
  if (Status st = loadWebConfig(); !st) {
    LOG_ERROR("SetUp error: {}", st.error().text());
  } else if (Result<http::Security> security = newSecurity(); !security) {
    LOG_ERROR("SetUp error: {}", security.error().text());
  }
  Result<http::ConnectionLimits> limits = ConnectionLimitsOf(CommonConfig);
  if (!limits) LOG_ERROR("SetUp error: {}", limits.error().text());
  Result<int> gzip_level = GzipLevelOf(CommonConfig);
  if (!gzip_level) LOG_ERROR("SetUp error: {}", gzip_level.error().text());
  // The address as a start's listener takes it, short of binding.
  if (Result<http::ListenAddress> listen = http::ResolveListenAddress(listenAddress()); !listen) {
    logListenError(listen.error());
  }
  const cli::FlagValues& flags = flags_;
  if (flags.use_ratelimit) (void)newRateLimiter();
  unpackOrDefault();

  // The file's own keys, then the flags that only the command line sets.
  std::string out;
  auto line = [&out](std::string_view key, std::string_view value) {
    out += fmt::format("{}: {}\n", key, value);
  };
  line("config", Quote(flags.config));
  line("address", Quote(CommonConfig.Address));
  line("port", std::to_string(CommonConfig.Port));
  line("metricsPath", Quote(CommonConfig.MetricsPath));
  out += "log:\n";
  line("  level", Quote(log.Level));
  line("  log_path", Quote(log.LogPath));
  line("  max_size", Quote(log.MaxSize));
  line("  max_age", FormatDuration(log.MaxAge));
  line("procfsPath", Quote(CommonConfig.ProcfsPath));
  line("sysfsPath", Quote(CommonConfig.SysfsPath));
  line("rootfsPath", Quote(CommonConfig.RootfsPath));
  line("webConfigFile", Quote(CommonConfig.WebConfigFile));
  // The limits in force; as written when they are not valid.
  if (limits) {
    line("readHeaderTimeout", FormatDuration(limits->ReadHeaderTimeout));
    line("idleTimeout", FormatDuration(limits->IdleTimeout));
    line("writeTimeout", FormatDuration(limits->WriteTimeout));
    const size_t cap = http::ConnectionCap(*limits);
    line("maxConnections", limits->MaxConnections != 0
                               ? std::to_string(cap)
                               : fmt::format("{} (derived from the open-file limit of {})", cap,
                                             http::OpenFileLimit()));
  } else {
    line("readHeaderTimeout", Quote(CommonConfig.ReadHeaderTimeout));
    line("idleTimeout", Quote(CommonConfig.IdleTimeout));
    line("writeTimeout", Quote(CommonConfig.WriteTimeout));
    line("maxConnections", Quote(CommonConfig.MaxConnections));
  }
  line("gzipLevel", gzip_level ? std::to_string(*gzip_level) : Quote(CommonConfig.GzipLevel));
  line("ioUring", CommonConfig.IoUring ? "true" : "false");
  if (selection) out += CollectorsSection(*selection);
  line("use_ratelimit", flags.use_ratelimit ? "true" : "false");
  line("rate_limit_interval", FormatDuration(flags.rate_limit_interval));
  line("rate_limit_size", std::to_string(flags.rate_limit_size));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  if (errors == 0) return 0;
  const std::string verdict = Name + ": configuration check failed\n";
  std::fwrite(verdict.data(), 1, verdict.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace korvane::app
