// Config, the common configuration record with its built-in defaults, and
// Settings, the exporter settings. Plain values: each Server holds its own
// copy, filled during set-up and read-only afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/collector_choices.h"

namespace korvane::config {

struct LogSettings {
  std::string Level = "debug";
  std::string LogPath = "/var/log/pelk-exporter/korvane.log";
  std::string MaxSize = "10MB";
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);
};

struct Config {
  LogSettings Logging;
  std::string Address = "0.0.0.0";
  int64_t Port = 9120;
  std::string MetricsPath = "/metrics";
  std::string LogLevel = "info";  // stored only
  std::string LogPath;            // stored only
  // Where the collectors read the kernel's files; a container points them at
  // the host's, mounted elsewhere.
  std::string ProcfsPath = "/proc";
  std::string SysfsPath = "/sys";
  // Where the host's root is reached, for the file-system statistics.
  std::string RootfsPath = "/";
  // The web configuration file (TLS, basic authentication); empty: none,
  // plain HTTP.
  std::string WebConfigFile;
  // The collectors section: switches and options by collector name, as
  // written; the collectors module checks them.
  CollectorChoices Collectors;
  // What the collectors section held that is no switch or option (a list
  // where true, false or a mapping belongs), one text each; a start fails on
  // them, since a collector asked for would otherwise be quietly missing.
  std::vector<std::string> CollectorErrors;
  // Limits on the HTTP server's connections, as written: durations and a
  // count that set-up checks, so that a bad one stops the start.
  std::string ReadHeaderTimeout = "10s";
  std::string IdleTimeout = "5m";
  std::string WriteTimeout = "1m";
  std::string MaxConnections = "0";  // 0: derived from the open-file limit
  std::string GzipLevel = "1";
  // Whether the kept kernel files are read in one io_uring submission per
  // scrape, where the system allows it.
  bool IoUring = true;
};

// The built-in defaults, copied whole into every new Server.
inline const Config kDefaultConfig{};

struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

}  // namespace korvane::config
