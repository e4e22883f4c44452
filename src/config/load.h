// Reading the configuration file into Config and Settings, and the checks of
// its values. Everything here runs once, during set-up, on the main thread;
// the decoders are pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/config.h"

namespace korvane::config {

// A line that reading the configuration has to say. config writes no log of
// its own: the caller logs these, in order.
struct Notice {
  enum class Level { Error, Info };
  Level level;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};
using Notices = std::vector<Notice>;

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
// decoded says so ("Failed to read config file: ...", "Failed to parse
// config file: ...", then "Use default config"); on success it says "Loaded
// config file from: <path>" and "CommonConfig file loaded".
Notices LoadConfig(const std::string& path, Config& config);

// Reads the file's exporter settings into `settings`. A file that cannot be
// queried adds "<path> file not found" to `notices` and is not an error; a
// file that cannot be opened adds the failure and returns it; otherwise the
// decoder's error, if any, is returned and `settings` keeps what decoded.
Status Unpack(const std::string& path, Settings& settings, Notices& notices);

// Whether the path can be queried (exists, and every directory on the way can
// be searched).
bool FileExists(const std::string& path);

// Accepts an absolute http or https URI, as it would stand in a request line.
// Errors: "invalid URI format: parse \"<text>\": <why>" and
// "unsupported scheme: <scheme>".
Status ValidateURI(std::string_view text);

// A root (procfs, sysfs, rootfs) other than the built-in one must name a
// directory. Errors: "invalid procfs path \"\": it must name a directory",
// "invalid sysfs path \"/x\": stat /x: no such file or directory", "invalid
// rootfs path \"/x\": not a directory".
Status ValidateRoots(const Config& config);

}  // namespace korvane::config
