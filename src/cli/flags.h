// The command-line flags of the service, declared once. The entry point reads
// the command line into a value and hands it to the service, whose first
// set-up step takes the values from it (or ends the process).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/collector_choices.h"

namespace korvane::cli {

struct FlagValues {
  bool help = false;  // short "h"
  bool version = false;
  std::string scrape_uri;  // "scrape_uri", short "s"
  bool insecure = false;
  std::string config = "/etc/pelk-exporter/korvane.yaml";  // "config", short "c"
  std::chrono::nanoseconds rate_limit_interval = std::chrono::seconds(1);
  int64_t rate_limit_size = 100;
  bool use_ratelimit = false;
  // Where the kernel's file systems are read; when given, they win over the
  // configuration file's procfsPath and sysfsPath.
  std::string procfs = "/proc";  // "path.procfs"
  bool procfs_set = false;
  std::string sysfs = "/sys";  // "path.sysfs"
  bool sysfs_set = false;
  // Where the host's root is reached, for the file-system statistics; when
  // given, it wins over the configuration file's rootfsPath.
  std::string rootfs = "/";  // "path.rootfs"
  bool rootfs_set = false;
  // --collector.NAME, --no-collector.NAME and --collector.NAME.OPTION=VALUE,
  // names unchecked; a flag given twice keeps its last value. They win over
  // the configuration file's collectors section, switch by switch and
  // option by option.
  CollectorChoices collectors;
  // The web configuration (TLS, basic authentication); when given, it wins
  // over the configuration file's webConfigFile.
  std::string web_config_file;  // "web.config.file"
  bool web_config_file_set = false;
  // Limits on the HTTP server's connections, as written (set-up checks
  // them); when given, they win over the configuration file's keys.
  std::string read_header_timeout = "10s";  // "web.read-header-timeout"
  bool read_header_timeout_set = false;
  std::string idle_timeout = "5m";  // "web.idle-timeout"
  bool idle_timeout_set = false;
  std::string write_timeout = "1m";  // "web.write-timeout"
  bool write_timeout_set = false;
  std::string max_connections = "0";  // "web.max-connections"
  bool max_connections_set = false;
  // The gzip level of responses, as written; when given, it wins over the
  // file's gzipLevel.
  std::string gzip_level = "1";  // "web.gzip-level"
  bool gzip_level_set = false;
  // Whether the kept kernel files are read in one io_uring submission per
  // scrape (where the system allows it); when given, it wins over the
  // file's ioUring.
  bool read_io_uring = true;  // "read.io-uring"
  bool read_io_uring_set = false;
  bool check_config = false;
  bool hash_password = false;  // "hash-password"
};

// What reading a command line came to: the values, a request for help (with
// the help text), a request for the version, or a failure (with its text,
// without program name).
struct ParseOutcome {
  enum class Kind { Values, Help, Version, Failure };
  Kind kind = Kind::Values;
  FlagValues values;
  std::string text;
  std::string program;  // named in the failure line; set by ReadCommandLine
};

// Reads the arguments (without the program's own name). `program` is the name
// shown in the help text; `width` the output width of the help text. Pure:
// touches no stream.
ParseOutcome ParseArgs(const std::vector<std::string_view>& args, std::string_view program,
                       int width);

// The help text for the given program name and output width, ending in a line
// break: the usage line, a paragraph on what the program does, the flags, and
// where the examples are. Every line but an unbreakable flag form fits the
// width.
std::string HelpText(std::string_view program, int width);

// The last element of the path by which the program was started.
std::string ProgramName(std::string_view argv0);

// The width of the help text: COLUMNS if it holds a positive number, else the
// terminal width of standard error, else 80.
int OutputWidth();

// Reads the process's command line (argv[0] names the program), with the
// help text as wide as OutputWidth says. Touches no stream.
ParseOutcome ReadCommandLine(int argc, const char* const* argv);

// The values of a command line that asked for a start. On --help writes the
// help text to standard error and exits with status 0; on --version writes
// `version_line` and a line break to standard output and exits with status 0;
// on a malformed command line writes "<program>: error: <text>, try --help"
// to standard error and exits with status 1.
FlagValues ValuesOrExit(ParseOutcome outcome, std::string_view version_line);

}  // namespace korvane::cli
