// How the service takes in its settings: the flags, the configuration file
// and the web configuration file, and which of them wins. The steps that act
// on a Service are its members (parse, loadConfig, unpack, loadWebConfig, in
// configuration.cc); these are the parts that need no Service.
#pragma once

#include "base/result.h"
#include "cli/flags.h"
#include "config/config.h"
#include "http/limits.h"

namespace korvane::app {

// After the command line is read: an invalid scrape URI is logged and
// replaced by the empty default; the insecure switch is warned about.
void CheckExporterFlags(cli::FlagValues& flags);

// After the file is read: --path.procfs, --path.sysfs, --web.config.file and
// the --web.* connection limits, when given, win over the file's procfsPath,
// sysfsPath, webConfigFile and limits.
void ApplyRootFlags(const cli::FlagValues& flags, config::Config& config);

// The HTTP server's connection limits as the configuration holds them, with
// the kept kernel files' share of descriptors; an error names the bad one.
Result<http::ConnectionLimits> ConnectionLimitsOf(const config::Config& config);

}  // namespace korvane::app
