// The command-line flags of the service, declared once and read once as the
// first set-up step. The values live in one process-wide record that is
// written only by that read, before any other thread exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvane::cli {

struct FlagValues {
  bool help = false;
  std::string scrape_uri;  // "scrape_uri", short "s"
  bool scrape_uri_set = false;
  bool insecure = false;
  std::string config = "/etc/pelk-exporter/korvane.yaml";  // "config", short "c"
  std::chrono::nanoseconds rate_limit_interval = std::chrono::seconds(1);
  int64_t rate_limit_size = 100;
  bool use_ratelimit = false;
};

// The process-wide flag values (defaults until the command line is read).
FlagValues& Flags();

}  // namespace korvane::cli
