// How the service takes in its settings: the flags, the configuration file
// and the web configuration file, and which of them wins. The steps that act
// on a Service are its members (parse, loadConfig, unpack, loadWebConfig, in
// configuration.cc); these are the parts that need no Service.
#pragma once

#include <string>

#include "base/result.h"
#include "cli/flags.h"
#include "collectors/register.h"
#include "config/config.h"
#include "http/limits.h"
#include "procfs/fs.h"

namespace korvane::app {

// After the command line is read: an invalid scrape URI is logged and
// replaced by the empty default; the insecure switch is warned about.
void CheckExporterFlags(cli::FlagValues& flags);

// After the file is read: --path.procfs, --path.sysfs, --path.rootfs,
// --web.config.file and the --web.* connection limits, when given, win over
// the file's procfsPath, sysfsPath, rootfsPath, webConfigFile and limits; the
// collector flags win over the file's collectors section, switch by switch
// and option by option.
void ApplyFlagsOverFile(const cli::FlagValues& flags, config::Config& config);

// The roots the collectors read, as the configuration names them.
procfs::Roots RootsOf(const config::Config& config);

// The collectors a start with this configuration enrols. Fails on what the
// file's collectors section held that is no switch or option, then as
// collectors::SelectCollectors does.
Result<collectors::Selection> ChooseCollectors(const config::Config& config);

// The selection as --check-config prints it, in the configuration file's
// own form: "collectors:", then a line per collector, true or false, or the
// options in force under the name of one that is on and has options.
std::string CollectorsSection(const collectors::Selection& selection);

// The HTTP server's connection limits as the configuration holds them, with
// the kept kernel files' share of descriptors; an error names the bad one.
Result<http::ConnectionLimits> ConnectionLimitsOf(const config::Config& config);

// The gzip level of metrics responses; an error names the key and its flag.
Result<int> GzipLevelOf(const config::Config& config);

}  // namespace korvane::app
