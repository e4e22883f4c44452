// Reading the configuration file into Config and Settings, and the checks of
// the exporter flags. Everything here runs once, during set-up, on the main
// thread; the decoders are pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/flags.h"
#include "config/config.h"

namespace korvane::config {

// Decodes the first YAML document of `yaml` into `config`. Absent keys keep
// their value, null or empty values zero the field ("log" null empties the
// whole record). Type errors do not stop the decoding: the other keys still
// apply, and all of them are returned together as one "yaml: unmarshal
// errors:" error. A syntax error returns "yaml: line N: ..." before any field
// is set; so does nesting deeper than 64 levels, refused before the YAML
// reader starts, with " in <source>" added when a source is named. No
// document at all is not an error.
Status DecodeConfig(std::string_view yaml, Config& config, std::string_view source = {});

// The same rules for the keys "scrape_uri" and "insecure"; no document at all
// gives the error "EOF".
Status DecodeSettings(std::string_view yaml, Settings& settings, std::string_view source = {});

// Reads the file into `config`. Never fails: a file that cannot be read or
// decoded is logged ("Failed to read config file: ...", "Failed to parse
// config file: ...", then "Use default config"); on success "Loaded config
// file from: <path>" and "CommonConfig file loaded" are logged.
void LoadConfig(const std::string& path, Config& config);

// Reads the file's exporter settings into `settings`. A file that cannot be
// queried is logged as "<path> file not found" and is not an error; a file
// that cannot be opened is logged and returned; otherwise the decoder's
// error, if any, is returned and `settings` keeps what decoded.
Status Unpack(const std::string& path, Settings& settings);

// Whether the path can be queried (exists, and every directory on the way can
// be searched).
bool FileExists(const std::string& path);

// Accepts an absolute http or https URI, as it would stand in a request line.
// Errors: "invalid URI format: parse \"<text>\": <why>" and
// "unsupported scheme: <scheme>".
Status ValidateURI(std::string_view text);

// After the command line is read: an invalid scrape URI is logged and
// replaced by the empty default; the insecure switch is warned about.
void CheckExporterFlags(cli::FlagValues& flags);

// After the file is read: --path.procfs, --path.sysfs and --web.config.file,
// when given, win over the file's procfsPath, sysfsPath and webConfigFile.
void ApplyRootFlags(const cli::FlagValues& flags, Config& config);

// A root other than the built-in one must name a directory. Errors: "invalid procfs path \"\": it
// must name a directory", "invalid sysfs path \"/x\": stat /x: no such file or
// directory", "invalid procfs path \"/x\": not a directory".
Status ValidateRoots(const Config& config);

}  // namespace korvane::config
