/*
 * Pins down how a command line is read, how the help text is laid out, and how the process ends.
 * Most parsing checks are tables: each row goes through Parse, and its kind, text or values are
 * compared with what the row expects. ParseArgs and HelpText return their results, so they run in
 * the test process. The ValuesOrExit cases that end the process run as death tests in a child.
 * COLUMNS is process-wide state, so the tests that set it also remove it.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace korvane::cli {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Kind = ParseOutcome::Kind;

// Fixes the program name and the width, so that the text of a help outcome can be compared with
// HelpText("korvane", 80).
ParseOutcome Parse(std::vector<std::string_view> args) { return ParseArgs(args, "korvane", 80); }

// An empty argument list must leave each checked field at its initializer in FlagValues. The _set
// fields matter as much as the values: a root that was merely defaulted must not win over the
// configuration file.
TEST(ParseArgsTest, NoArgumentsGivesTheDefaults) {
  ParseOutcome out = Parse({});
  ASSERT_EQ(out.kind, Kind::Values) << out.text;
  EXPECT_FALSE(out.values.help);
  EXPECT_EQ(out.values.scrape_uri, "");
  EXPECT_FALSE(out.values.insecure);
  EXPECT_EQ(out.values.config, "/etc/pelk-exporter/korvane.yaml");
  // The field counts nanoseconds. The comparison converts both sides to a common unit, so one
  // second matches 1,000,000,000 ns.
  EXPECT_EQ(out.values.rate_limit_interval, seconds(1));
  EXPECT_EQ(out.values.rate_limit_size, 100);
  EXPECT_FALSE(out.values.use_ratelimit);
  EXPECT_EQ(out.values.procfs, "/proc");
  EXPECT_FALSE(out.values.procfs_set);
  EXPECT_EQ(out.values.sysfs, "/sys");
  EXPECT_FALSE(out.values.sysfs_set);
  EXPECT_FALSE(out.values.check_config);
  EXPECT_FALSE(out.values.version);
  // The one switch that starts out true. Its value alone cannot show whether the user asked for
  // it, hence the separate check of read_io_uring_set.
  EXPECT_TRUE(out.values.read_io_uring);
  EXPECT_FALSE(out.values.read_io_uring_set);
}

// One row per accepted way of writing a flag. A row names just the fields it is about; the loop
// below decides what an unnamed field means.
TEST(ParseArgsTest, ReadsValuesSwitchesAndForms) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> args;
    // Only the fields a case sets are checked.
    std::optional<std::string> config = std::nullopt;
    // The nullopt initializers let a row leave a field out. Rows use designated initializers,
    // which must follow the declaration order, so moving a field here breaks rows that name it
    // together with others.
    std::optional<std::string> scrape_uri = std::nullopt;
    std::optional<nanoseconds> interval = std::nullopt;
    std::optional<int64_t> size = std::nullopt;
    std::optional<bool> use_ratelimit = std::nullopt;
    std::optional<bool> insecure = std::nullopt;
    // For the fields marked as given, one optional carries two expectations: its presence is
    // compared with the _set field, and its content with the value.
    std::optional<std::string> procfs = std::nullopt;  // given on the command line
    std::optional<std::string> sysfs = std::nullopt;
    std::optional<bool> check_config = std::nullopt;
    std::optional<std::string> web_config = std::nullopt;  // given on the command line
    std::optional<bool> hash_password = std::nullopt;
    std::optional<std::string> rootfs = std::nullopt;  // given on the command line
    std::optional<bool> io_uring = std::nullopt;       // given on the command line
    // Compared in every row, so the empty default also proves that flags outside the collector
    // family leave no entry behind.
    CollectorChoices collectors = {};
  };
  // Some rows rest on how tokens are split. In "--config -- -x" the "--" ends the reading of flags
  // but not the wait for a value, so "-x" becomes the configuration path. In
  // "--collector.a.b.c=x=y" the collector name ends at the first dot and the option at the first
  // "=", which gives collector a, option b.c and value x=y. A switch never consumes the next
  // token, so "--insecure --config x" sets both flags.
  const Case cases[] = {
      {.name = "long with separate value",
       .args = {"--config", "/tmp/a.yaml"},
       .config = "/tmp/a.yaml"},
      {.name = "long with =", .args = {"--config=/tmp/a.yaml"}, .config = "/tmp/a.yaml"},
      {.name = "long with = and empty value", .args = {"--config="}, .config = ""},
      {.name = "value containing =", .args = {"--config=a=b"}, .config = "a=b"},
      {.name = "short with next argument", .args = {"-c", "/tmp/b.yaml"}, .config = "/tmp/b.yaml"},
      {.name = "given twice keeps the last", .args = {"--config=a", "-c", "b"}, .config = "b"},
      {.name = "value after -- may start with a dash",
       .args = {"--config", "--", "-x"},
       .config = "-x"},
      {.name = "lone dash yields nothing", .args = {"-", "-c", "x"}, .config = "x"},
      {.name = "lone -- yields nothing", .args = {"--config", "x", "--"}, .config = "x"},
      {.name = "short text flag",
       .args = {"-s", "http://127.0.0.1:9100/"},
       .scrape_uri = "http://127.0.0.1:9100/"},
      {.name = "minutes and seconds",
       .args = {"--rate_limit_interval=1m30s"},
       .interval = seconds(90)},
      {.name = "hex size", .args = {"--rate_limit_size=0x10"}, .size = 16},
      {.name = "negative size", .args = {"--rate_limit_size=-5"}, .size = -5},
      {.name = "switch on", .args = {"--use_ratelimit"}, .use_ratelimit = true},
      {.name = "no- form sets off",
       .args = {"--use_ratelimit", "--no-use_ratelimit"},
       .use_ratelimit = false},
      {.name = "no- form alone", .args = {"--no-insecure"}, .insecure = false},
      {.name = "switch does not take the next token",
       .args = {"--insecure", "--config", "x"},
       .config = "x",
       .insecure = true},
      {.name = "roots",
       .args = {"--path.procfs=/host/proc", "--path.sysfs", "/host/sys"},
       .procfs = "/host/proc",
       .sysfs = "/host/sys"},
      {.name = "a root given as its default still counts as given",
       .args = {"--path.sysfs=/sys"},
       .sysfs = "/sys"},
      {.name = "check-config",
       .args = {"--check-config", "-c", "x"},
       .config = "x",
       .check_config = true},
      {.name = "web configuration",
       .args = {"--web.config.file=/etc/web.yml"},
       .web_config = "/etc/web.yml"},
      {.name = "hash-password", .args = {"--hash-password"}, .hash_password = true},
      {.name = "rootfs", .args = {"--path.rootfs=/host"}, .rootfs = "/host"},
      {.name = "a switch on by default turned off",
       .args = {"--no-read.io-uring"},
       .io_uring = false},
      {.name = "and on again", .args = {"--no-read.io-uring", "--read.io-uring"}, .io_uring = true},
      {.name = "collector switches",
       .args = {"--collector.diskstats", "--no-collector.cpu", "--no-collector.netdev",
                "--collector.netdev"},
       .collectors = {{"cpu", {false, {}}}, {"diskstats", {true, {}}}, {"netdev", {true, {}}}}},
      {.name = "collector options, the last of each kept; no switch implied",
       .args = {"--collector.filesystem.mount-timeout=5s", "--collector.filesystem.mount-timeout",
                "2s", "--collector.netdev.device-include=", "--collector.a.b.c=x=y"},
       .collectors = {{"a", {std::nullopt, {{"b.c", "x=y"}}}},
                      {"filesystem", {std::nullopt, {{"mount-timeout", "2s"}}}},
                      {"netdev", {std::nullopt, {{"device-include", ""}}}}}},
      {.name = "a value may look like a collector flag",
       .args = {"--config", "--", "--collector.x"},
       .config = "--collector.x"},
  };
  // Each row is parsed from fresh defaults, so no row can see what an earlier one set.
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the assertions below are shared by all rows.
    SCOPED_TRACE(c.name);
    ParseOutcome out = Parse(c.args);
    // An assertion rather than an expectation: after a refusal the values mean nothing. It ends
    // the whole test, so later rows do not run, and it prints the refusal text.
    ASSERT_EQ(out.kind, Kind::Values) << out.text;
    // Tests whether an expectation is present, not whether it is non-empty. The "--config=" row
    // expects an empty string and is still compared.
    if (c.config) {
      EXPECT_EQ(out.values.config, *c.config);
    }
    if (c.scrape_uri) {
      EXPECT_EQ(out.values.scrape_uri, *c.scrape_uri);
    }
    // "1m30s" must come to 60 + 30 = 90 seconds.
    if (c.interval) {
      EXPECT_EQ(out.values.rate_limit_interval, *c.interval);
    }
    if (c.size) {
      EXPECT_EQ(out.values.rate_limit_size, *c.size);
    }
    // Turning a switch on and then off shows that the last form wins. A result of false from the
    // no- form alone would look the same as the default.
    if (c.use_ratelimit) {
      EXPECT_EQ(out.values.use_ratelimit, *c.use_ratelimit);
    }
    // The row with just "--no-insecure" expects the default value, so what it proves is that the
    // form is accepted at all.
    if (c.insecure) {
      EXPECT_EQ(out.values.insecure, *c.insecure);
    }
    // From here on, an expectation the row leaves out is mostly checked as well, as "not given" or
    // as the default. A flag that disturbs a neighbour's field therefore fails in rows that never
    // mention that field.
    EXPECT_EQ(out.values.read_io_uring_set, c.io_uring.has_value());
    // The fallback is true because this switch is on by default. "--no-read.io-uring" must give
    // false together with read_io_uring_set true.
    EXPECT_EQ(out.values.read_io_uring, c.io_uring.value_or(true));
    EXPECT_EQ(out.values.procfs_set, c.procfs.has_value());
    if (c.procfs) {
      EXPECT_EQ(out.values.procfs, *c.procfs);
    }
    // The row "--path.sysfs=/sys" passes the default itself. Only the _set field can tell it from
    // an absent flag, and that field decides whether the configuration file's sysfsPath applies.
    EXPECT_EQ(out.values.sysfs_set, c.sysfs.has_value());
    if (c.sysfs) {
      EXPECT_EQ(out.values.sysfs, *c.sysfs);
    }
    EXPECT_EQ(out.values.check_config, c.check_config.value_or(false));
    // Without the flag, the expected pair is false and an empty path.
    EXPECT_EQ(out.values.web_config_file_set, c.web_config.has_value());
    EXPECT_EQ(out.values.web_config_file, c.web_config.value_or(""));
    EXPECT_EQ(out.values.hash_password, c.hash_password.value_or(false));
    EXPECT_EQ(out.values.rootfs_set, c.rootfs.has_value());
    EXPECT_EQ(out.values.rootfs, c.rootfs.value_or("/"));
    // Compares switches and options as a whole. "--no-collector.netdev" followed by
    // "--collector.netdev" must leave one entry that is on. An option alone must leave the switch
    // as nullopt, so that setting a timeout does not turn a collector on.
    EXPECT_EQ(out.values.collectors, c.collectors);
  }
}

// Each row must be refused with exactly this wording. Users see these texts, so rewording a
// message in the parser has to be matched here.
TEST(ParseArgsTest, RefusesWithTheFailureText) {
  struct Case {
    std::vector<std::string_view> args;
    // The text alone, without the program name before it or ", try --help" after it; ValuesOrExit
    // adds both when it prints the line.
    std::string_view want;
  };
  // The rows also fix which complaint wins. In "-sc x" the letters are separate flags, so -s meets
  // the flag -c where its value should be. In "-c/tmp/x.yaml" the slash is read as a further short
  // flag, and its being unknown is reported before the missing value. A switch takes no value, so
  // in "--use_ratelimit=false" the word "false" is left over as a stray argument. A negative
  // number needs the "=" form, because a separate "-5" is read as a flag. A two-byte UTF-8 letter
  // is named whole, not by its first byte.
  const Case cases[] = {
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-sc", "x"}, "expected argument for flag '-s'"},
      {{"--use_ratelimit=false"}, "unexpected argument 'false'"},
      {{"-c/tmp/x.yaml"}, "unknown short flag '-/'"},
      {{"--rate_limit_size", "-5"}, "unknown short flag '-5'"},
      {{"--config", "--bogus"}, "unknown long flag '--bogus'"},
      {{"-V"}, "unknown short flag '-V'"},
      {{"--path.procfs"}, "expected argument for flag '--path.procfs'"},
      {{"--no-path.sysfs"}, "unknown long flag '--no-path.sysfs'"},
      {{"--no-config", "x"}, "unknown long flag '--no-config'"},
      {{"--no-bogus"}, "unknown long flag '--no-bogus'"},
      {{"--=x"}, "unknown long flag '--'"},
      {{"-\xC3\xA9"}, "unknown short flag '-\xC3\xA9'"},
      {{"word", "--config", "/tmp/x"}, "unexpected arguments 'word --config /tmp/x'"},
      {{"--", "-x"}, "unexpected argument '-x'"},
      {{"--rate_limit_interval=90"}, R"(time: missing unit in duration "90")"},
      {{"--rate_limit_size=abc"}, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--collector.diskstats=true"}, "unexpected argument 'true'"},
      {{"--collector.filesystem.mount-timeout"},
       "expected argument for flag '--collector.filesystem.mount-timeout'"},
      {{"--config", "--no-collector.cpu"}, "expected argument for flag '--config'"},
      {{"--no-collector.netdev.device-include=x"},
       "unknown long flag '--no-collector.netdev.device-include'"},
      {{"--collector."}, "unknown long flag '--collector.'"},
      {{"--collector.cpu."}, "unknown long flag '--collector.cpu.'"},
      {{"--collector..x=1"}, "unknown long flag '--collector..x'"},
      {{"--collectors.cpu"}, "unknown long flag '--collectors.cpu'"},
  };
  for (const Case& c : cases) {
    // These rows have no name, so the argument list itself labels a failure.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome out = Parse(c.args);
    // Stops before the text is compared, because in an outcome of another kind the text has
    // another meaning or none.
    ASSERT_EQ(out.kind, Kind::Failure);
    EXPECT_EQ(out.text, c.want);
  }
}

// Arguments are judged from left to right, and the first help or version request ends the reading.
// Errors after it go unnoticed, while an error before it still counts.
TEST(ParseArgsTest, HelpAndVersionWinOverWhateverFollows) {
  struct Case {
    std::vector<std::string_view> args;
    Kind want;
  };
  // In "--config x -h -c" the last -c lacks a value, but the reading has already stopped at -h.
  // When both requests are given, the earlier one wins, which is why the two orders of version and
  // help give different kinds.
  const Case cases[] = {
      {{"--help"}, Kind::Help},
      {{"-h"}, Kind::Help},
      {{"--help", "--bogus", "stray"}, Kind::Help},
      {{"--config", "x", "-h", "-c"}, Kind::Help},
      {{"-ch"}, Kind::Failure},  // -c takes the next token, and -h is a flag
      {{"--version"}, Kind::Version},
      {{"--version", "--bogus", "stray"}, Kind::Version},
      {{"--version", "--help"}, Kind::Version},
      {{"-h", "--version"}, Kind::Help},
      {{"--bogus", "--version"}, Kind::Failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome out = Parse(c.args);
    ASSERT_EQ(out.kind, c.want) << out.text;
    // Long and short form must both carry the full help text, built with the name and width that
    // Parse passes on.
    if (c.want == Kind::Help) {
      EXPECT_EQ(out.text, HelpText("korvane", 80));
    }
  }
  // The no- forms are just switches set off.
  EXPECT_EQ(Parse({"--no-help", "--no-version"}).kind, Kind::Values);
}

// The binary tests compare the program's --help with the same file.
TEST(HelpTextTest, EightyColumns) {
  const std::string golden = std::string(KORVANE_SOURCE_DIR) + "/testdata/golden/help_80.txt";
  // Binary mode keeps the file's bytes as they are, so line breaks are compared exactly on every
  // platform.
  std::ifstream in(golden, std::ios::binary);
  std::stringstream want;
  // Copying through the buffer leaves the state of the input stream itself alone, so the check on
  // the next line still reports whether the file could be opened. Without that check a missing
  // file would show up as a confusing difference from an empty text.
  want << in.rdbuf();
  ASSERT_TRUE(in) << golden;
  EXPECT_EQ(HelpText("korvane", 80), want.str());
}

// The help column starts after 23 characters, which leaves 17 for text at this width. A flag form
// of up to 21 characters, indent included, shares its line with the help, as --path.sysfs="/sys"
// does. At 22, as with --[no-]read.io-uring, the help starts on the next line. Words are never
// broken, so the textfile directory runs past the edge. The comparison is exact, so any edit to a
// help text changes this literal too.
TEST(HelpTextTest, FortyColumnsWrapsHelpTexts) {
  EXPECT_EQ(HelpText("korvane", 40),
            "usage: korvane [<flags>]\n"
            "\n"
            "Serves this host's kernel statistics\n"
            "(CPU time and frequency, memory, NUMA,\n"
            "load, paging, interrupts, CPU\n"
            "vulnerabilities and more, read from\n"
            "/proc and /sys at each scrape) over HTTP\n"
            "in the Prometheus exposition formats.\n"
            "Settings come from the flags below and\n"
            "from one YAML configuration file; see\n"
            "korvane(8) for its keys and for the\n"
            "metrics.\n"
            "\n"
            "Flags:\n"
            "  -h, --help           Show help.\n"
            "  -s, --scrape_uri=SCRAPE_URI\n"
            "                       Scrape URI\n"
            "  --insecure           Ignore server\n"
            "                       certificate if\n"
            "                       using https,\n"
            "                       Default: false.\n"
            "  -c, --config=\"/etc/pelk-exporter/korvane.yaml\"\n"
            "                       Configuration\n"
            "                       file\n"
            "  --rate_limit_interval=1s\n"
            "                       rate limit\n"
            "                       interval\n"
            "  --rate_limit_size=100\n"
            "                       rate limit size\n"
            "  --use_ratelimit      use rate limit\n"
            "  --path.procfs=\"/proc\"\n"
            "                       Where the proc\n"
            "                       file system is\n"
            "                       mounted (the\n"
            "                       host's, in a\n"
            "                       container).\n"
            "  --path.sysfs=\"/sys\"  Where the sys\n"
            "                       file system is\n"
            "                       mounted (the\n"
            "                       host's, in a\n"
            "                       container).\n"
            "  --path.rootfs=\"/\"    Where the root\n"
            "                       file system is\n"
            "                       mounted (the\n"
            "                       host's, in a\n"
            "                       container), for\n"
            "                       the filesystem\n"
            "                       collector.\n"
            "  --[no-]collector.NAME\n"
            "                       Switch the\n"
            "                       collector NAME on\n"
            "                       or off;\n"
            "                       korvane(8) lists\n"
            "                       the collectors\n"
            "                       and which are on\n"
            "                       by default.\n"
            "  --collector.NAME.OPTION=VALUE\n"
            "                       Set an option of\n"
            "                       the collector\n"
            "                       NAME; korvane(8)\n"
            "                       lists the\n"
            "                       options. The\n"
            "                       textfile\n"
            "                       collector reads\n"
            "                       the *.prom files\n"
            "                       of its directory\n"
            "                       option, by\n"
            "                       default\n"
            "                       /var/lib/korvane/textfile.\n"
            "  --web.config.file=WEB.CONFIG.FILE\n"
            "                       Web configuration\n"
            "                       file (YAML) that\n"
            "                       turns on TLS,\n"
            "                       client\n"
            "                       certificate\n"
            "                       checks and basic\n"
            "                       authentication;\n"
            "                       see korvane(8).\n"
            "  --web.read-header-timeout=10s\n"
            "                       Time a client has\n"
            "                       to finish the TLS\n"
            "                       handshake, and to\n"
            "                       send a request's\n"
            "                       headers.\n"
            "  --web.idle-timeout=5m\n"
            "                       Time a kept-alive\n"
            "                       connection may\n"
            "                       wait for its next\n"
            "                       request; longer\n"
            "                       than the scrape\n"
            "                       interval.\n"
            "  --web.write-timeout=1m\n"
            "                       Time a client has\n"
            "                       to take a whole\n"
            "                       response from its\n"
            "                       first byte;\n"
            "                       longer than the\n"
            "                       scrape timeout.\n"
            "  --web.max-connections=0\n"
            "                       Most connections\n"
            "                       open at once (0:\n"
            "                       derived from the\n"
            "                       open-file limit);\n"
            "                       at the cap the\n"
            "                       one idle the\n"
            "                       longest is\n"
            "                       closed.\n"
            "  --web.gzip-level=1   Compression level\n"
            "                       of gzip\n"
            "                       responses, from 1\n"
            "                       (least CPU) to 9\n"
            "                       (fewest bytes).\n"
            "  --[no-]read.io-uring\n"
            "                       Read each\n"
            "                       scrape's kernel\n"
            "                       files in one\n"
            "                       io_uring\n"
            "                       submission where\n"
            "                       the system allows\n"
            "                       it; off: one\n"
            "                       pread call per\n"
            "                       file.\n"
            "  --check-config       Check the command\n"
            "                       line and\n"
            "                       configuration\n"
            "                       file, print the\n"
            "                       settings a start\n"
            "                       would use, and\n"
            "                       exit.\n"
            "  --hash-password      Read a password\n"
            "                       from standard\n"
            "                       input, print its\n"
            "                       bcrypt hash for\n"
            "                       basic_auth_users\n"
            "                       in the web\n"
            "                       configuration\n"
            "                       file, and exit.\n"
            "  --version            Show the version\n"
            "                       and exit.\n"
            "\n"
            "Examples: korvane(8). TLS and basic\n"
            "authentication step by step: the README.\n");
}

// From 50 columns on, where the longest flag form fits, no line is wider
// than the terminal.
TEST(HelpTextTest, EveryLineFitsWidthsThatHoldTheLongestFlagForm) {
  // The smallest width is set by unbreakable words: the form of --config takes 48 columns with its
  // indent, and the textfile directory in the help column takes 23 + 26 = 49.
  for (int width : {50, 57, 80, 132}) {
    SCOPED_TRACE(width);
    std::istringstream help(HelpText("korvane", width));
    // getline strips the line break, so the size is the width on screen, given that the help text
    // is plain ASCII.
    for (std::string line; std::getline(help, line);) {
      // An expectation, not an assertion, so one run lists every line that is too wide.
      EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
    }
  }
}

TEST(HelpTextTest, NarrowWidthWrapsTheUsageLineUnderTheProgramName) {
  // "usage: korvane" takes 14 columns, so "[<flags>]" no longer fits beside it. On its own line,
  // indented by the 7 characters of "usage: ", it ends exactly at column 16.
  const std::string help = HelpText("korvane", 16);
  // Cuts the text at the first blank line, which leaves the usage part alone.
  EXPECT_EQ(help.substr(0, help.find("\n\n")), "usage: korvane\n       [<flags>]");
  // Absurd widths still terminate with every word present.
  EXPECT_NE(HelpText("korvane", 1).find("\n                       interval\n"), std::string::npos);
}

// The result names the program in help and error lines, so it must be usable for odd paths too.
TEST(ProgramNameTest, TakesTheLastPathElement) {
  EXPECT_EQ(ProgramName("/usr/local/bin/korvane"), "korvane");
  EXPECT_EQ(ProgramName("./build/korvane"), "korvane");
  EXPECT_EQ(ProgramName("korvane"), "korvane");
  // Trailing slashes are dropped before the last element is taken; otherwise the name would be
  // empty.
  EXPECT_EQ(ProgramName("dir/korvane/"), "korvane");
  // A path of nothing but a slash, and the empty path below, have no last element. Both still give
  // a non-empty name.
  EXPECT_EQ(ProgramName("/"), "/");
  EXPECT_EQ(ProgramName(""), ".");
}

TEST(OutputWidthTest, ColumnsWinsWhenItIsANumber) {
  // The final 1 overwrites a value inherited from the shell that runs the tests.
  setenv("COLUMNS", "42", 1);
  EXPECT_EQ(OutputWidth(), 42);
  // Text that is not a number must be passed over, not read as zero and not treated as an error.
  setenv("COLUMNS", "wide", 1);
  const int fallback = OutputWidth();  // the terminal's, or 80
  // The fallback depends on where the tests run, so no exact width is expected here, just a usable
  // one.
  EXPECT_GT(fallback, 0);
  EXPECT_NE(fallback, 42);
  // Later tests in this process would otherwise inherit "wide".
  unsetenv("COLUMNS");
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program. It
// checks the exit status and matches the pattern against what the child wrote to standard error.
TEST(ValuesOrExitDeathTest, ErrorLineAndStatusOne) {
  // The directory must not appear in the error line: ReadCommandLine reduces argv[0] to its last
  // element.
  const char* argv[] = {"/opt/bin/korvane", "--verbose"};
  EXPECT_EXIT(ValuesOrExit(ReadCommandLine(2, argv), "korvane 1.2.3"), ::testing::ExitedWithCode(1),
              "^korvane: error: unknown long flag '--verbose', try --help\n$");
}

TEST(ValuesOrExitDeathTest, VersionOnStandardOutputAndStatusZero) {
  const char* argv[] = {"korvane", "--version"};
  // The pattern sees standard error only, so "^$" demands that nothing was written there; the
  // version line itself is not compared. Should ValuesOrExit return, the extra text would appear
  // in the report.
  EXPECT_EXIT(
      {
        ValuesOrExit(ReadCommandLine(2, argv), "korvane 1.2.3");
        std::fputs("not ended", stderr);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(ValuesOrExitDeathTest, HelpAndStatusZero) {
  const char* argv[] = {"korvane", "--help"};
  // Set before the child starts, so that it inherits a known width instead of that of the
  // terminal.
  setenv("COLUMNS", "80", 1);
  // The brackets are escaped because they would otherwise form a character class. There is no "$"
  // at the end, so the rest of the help text may follow freely.
  EXPECT_EXIT(ValuesOrExit(ReadCommandLine(2, argv), "korvane 1.2.3"), ::testing::ExitedWithCode(0),
              "^usage: korvane \\[<flags>\\]\n");
  unsetenv("COLUMNS");
}

// A start is the one outcome that returns, so this runs without a child process.
TEST(ValuesOrExitTest, ReturnsTheValuesOfAStart) {
  const char* argv[] = {"korvane", "-c", "/tmp/k.yaml", "--use_ratelimit"};
  // The count includes the program's own name and must match the array, since nothing else bounds
  // the reading of argv.
  const FlagValues values = ValuesOrExit(ReadCommandLine(4, argv), "korvane 1.2.3");
  EXPECT_EQ(values.config, "/tmp/k.yaml");
  EXPECT_TRUE(values.use_ratelimit);
  // A flag that was not given keeps its default on the way through ValuesOrExit.
  EXPECT_EQ(values.rate_limit_size, 100);
}

}  // namespace
}  // namespace korvane::cli
