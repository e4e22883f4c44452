// Service's steps that read its settings: the command line, the
// configuration file, the exporter settings and the web configuration file.
// config reports what it met; these steps log it.
#include "app/configuration.h"

#include <fmt/format.h>

#include "app/service.h"
#include "base/number.h"
#include "base/quote.h"
#include "config/load.h"
#include "expfmt/expfmt.h"
#include "logging/logger.h"
#include "procfs/kept.h"
#include "web/config.h"

namespace korvane::app {
namespace {

// Anything that is not of error level is logged as info, in the order the notices were collected.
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

// Runs after the file is loaded and before the settings are read, since it overwrites them in
// place. The _set members decide, not the values, so a flag that was given wins even when its
// value is empty.
void ApplyFlagsOverFile(const cli::FlagValues& flags, config::Config& config) {
  if (flags.procfs_set) config.ProcfsPath = flags.procfs;
  if (flags.web_config_file_set) config.WebConfigFile = flags.web_config_file;
  if (flags.sysfs_set) config.SysfsPath = flags.sysfs;
  if (flags.rootfs_set) config.RootfsPath = flags.rootfs;
  // Collectors have no _set guard: the file's choices are moved into Overlay together with the
  // flags' choices, and the result replaces them.
  config.Collectors = Overlay(std::move(config.Collectors), flags.collectors);
  if (flags.read_header_timeout_set) config.ReadHeaderTimeout = flags.read_header_timeout;
  if (flags.idle_timeout_set) config.IdleTimeout = flags.idle_timeout;
  if (flags.write_timeout_set) config.WriteTimeout = flags.write_timeout;
  if (flags.max_connections_set) config.MaxConnections = flags.max_connections;
  if (flags.gzip_level_set) config.GzipLevel = flags.gzip_level;
  if (flags.read_io_uring_set) config.IoUring = flags.read_io_uring;
}

procfs::Roots RootsOf(const config::Config& config) {
  return {config.ProcfsPath, config.SysfsPath, config.RootfsPath};
}

// Errors recorded in the configuration stop the selection before it is tried. They are reported
// together, so "a" and "b" become "a; b".
Result<collectors::Selection> ChooseCollectors(const config::Config& config) {
  if (!config.CollectorErrors.empty()) {
    std::string text;
    for (const std::string& e : config.CollectorErrors) text += (text.empty() ? "" : "; ") + e;
    return Error(std::move(text));
  }
  return collectors::SelectCollectors(config.Collectors, RootsOf(config));
}

std::string CollectorsSection(const collectors::Selection& selection) {
  std::string out = "collectors:\n";
  for (const collectors::Chosen& c : selection.collectors()) {
    // A disabled collector is printed as false even if it has options, which are then not shown.
    // Only an enabled one with options gets a nested block.
    if (!c.enabled || c.options.empty()) {
      out += "  " + c.name + (c.enabled ? ": true\n" : ": false\n");
      continue;
    }
    out += "  " + c.name + ":\n";
    for (const auto& [name, value] : c.options) out += "    " + name + ": " + Quote(value) + "\n";
  }
  return out;
}

// The four settings are passed by position as unparsed text, so their order here must match what
// ParseConnectionLimits takes.
Result<http::ConnectionLimits> ConnectionLimitsOf(const config::Config& config) {
  return http::ParseConnectionLimits(
      {config.ReadHeaderTimeout, config.IdleTimeout, config.WriteTimeout, config.MaxConnections},
      procfs::KeptFiles::Get().Limit());
}

Result<int> GzipLevelOf(const config::Config& config) {
  const Result<int64_t> level = ParseInt(config.GzipLevel);
  // The failed parse is tested first, so *level is read only when it holds a number. The range is
  // checked in 64 bits because narrowing first could turn 4294967297 into 1.
  if (!level || *level < expfmt::kMinGzipLevel || *level > expfmt::kMaxGzipLevel) {
    return Error(fmt::format(
        "invalid gzipLevel (--web.gzip-level) {}: it must be a whole number from {} (least CPU) "
        "to {} (fewest bytes)",
        Quote(config.GzipLevel), expfmt::kMinGzipLevel, expfmt::kMaxGzipLevel));
  }
  return static_cast<int>(*level);
}

// A malformed command line, --help or --version ends the process in here.
Status Service::parse() {
  // CommandLine is given up to the parser here, so later steps must read flags_ instead.
  // loadConfig and unpack take the file path from it and therefore have to run after this.
  flags_ = cli::ValuesOrExit(std::move(CommandLine), Name + " " + Version);
  CheckExporterFlags(flags_);
  return {};
}

void Service::loadConfig() { Log(config::LoadConfig(flags_.config, CommonConfig)); }

Status Service::unpack() {
  config::Notices notices;
  Status st = config::Unpack(flags_.config, ExporterConfig, notices);
  // Logged before the status is returned, so the notices appear when unpacking fails too.
  Log(notices);
  return st;
}

// A failure ends here as log entries; the caller gets no status and carries on.
void Service::unpackOrDefault() {
  if (Status st = unpack(); !st) {
    LOG_ERROR("Failed to unpack config: {}", st.error().text());
    LOG_INFO("Use default config");
  }
}

// No configured file counts as success. In that case, and when loading fails, webConfig_ keeps
// what it held.
Status Service::loadWebConfig() {
  if (CommonConfig.WebConfigFile.empty()) return {};
  Result<web::WebConfig> web = web::LoadWebConfig(CommonConfig.WebConfigFile);
  if (!web) return web.error();
  // The warnings are read before the move below, which gives up the contents of web.
  for (const std::string& warning : web->warnings) LOG_WARN("{}", warning);
  webConfig_ = std::move(*web);
  return {};
}

}  // namespace korvane::app
