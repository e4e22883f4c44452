/*
 * Feeds YAML text to DecodeConfig and DecodeSettings and checks the resulting struct and the exact
 * error text. For DecodeConfig, a test starts from a copy of kDefaultConfig, lets the decoder
 * change it in place, and then compares it with an expected Config, both rendered to text by
 * Describe. Most tables go through RunConfigCases, with Defaults building the expected side. The
 * tests together separate three outcomes: a syntax error or a broken limit refuses the document, a
 * type error is reported while good keys still apply, and a bad collector entry is only recorded
 * in the Config.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "config/load.h"

namespace korvane::config {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// Gives two configs one comparable text, so a failed check prints every field listed here. Strings
// are quoted and escaped, which makes an empty one visible, and MaxAge is printed as a nanosecond
// count, so 30 minutes reads 1800000000000ns. Collectors and CollectorErrors are not part of the
// text; a test about them has to compare them itself. A new Config field goes unchecked in the
// tables until it is added here.
std::string Describe(const Config& c) {
  return fmt::format(
      "Logging{{Level={:?} LogPath={:?} MaxSize={:?} MaxAge={}ns}} Address={:?} Port={} "
      "MetricsPath={:?} LogLevel={:?} LogPath={:?} ProcfsPath={:?} SysfsPath={:?} "
      "RootfsPath={:?}",
      c.Logging.Level, c.Logging.LogPath, c.Logging.MaxSize, c.Logging.MaxAge.count(), c.Address,
      c.Port, c.MetricsPath, c.LogLevel, c.LogPath, c.ProcfsPath, c.SysfsPath, c.RootfsPath);
}

// The defaults with some fields changed.
Config Defaults(const std::function<void(Config&)>& change = nullptr) {
  Config c = kDefaultConfig;
  // An empty std::function tests false, so Defaults() with no argument returns the plain defaults
  // instead of throwing on the call.
  if (change) change(c);
  return c;
}

struct ConfigCase {
  std::string_view name;
  // Only a view: the text must outlive the run of the table. Literals do; a std::string built
  // inside the braces lives only until the end of the full expression that makes the table.
  std::string_view yaml;
  Config want;
  // Left empty, the case expects decoding to succeed.
  std::string_view error = "";
};

void RunConfigCases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    // The checks below are shared by all the tables, so without the trace a failure would point at
    // this helper and not tell which case broke.
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, since the decoder writes into it and values of one case would
    // otherwise leak into the next.
    Config got = kDefaultConfig;
    Status st = DecodeConfig(c.yaml, got);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
    // Compared after a failure too: keys that decoded before or after a bad one must be in the
    // result, and the bad one must have kept its default.
    EXPECT_EQ(Describe(got), Describe(c.want));
  }
}

// A document with no content, or one that is null as a whole, leaves the defaults alone, and a
// section given in part changes only the keys it names. Key names are case-sensitive, so "Port"
// counts as an unknown key and is ignored without an error.
TEST(DecodeConfigTest, KeysValuesAndDefaults) {
  RunConfigCases({
      {"only port", "port: 9200\n", Defaults([](Config& c) { c.Port = 9200; })},
      {"empty file", "", Defaults()},
      {"only a comment", "# nothing here\n", Defaults()},
      {"null document", "~\n", Defaults()},
      {"every key",
       "log:\n  level: info\n  log_path: /tmp/k/k.log\n  max_size: 1MiB\n  max_age: 30m\n"
       "address: 127.0.0.1\nport: 9300\nmetricsPath: /m\nlogLevel: debug\nlogPath: /x\n"
       "procfsPath: /host/proc\nsysfsPath: /host/sys\nrootfsPath: /host\n",
       Defaults([](Config& c) {
         // Filled by position: Level, LogPath, MaxSize, MaxAge. The size stays the text "1MiB",
         // while "30m" is parsed into a duration.
         c.Logging = {"info", "/tmp/k/k.log", "1MiB", minutes(30)};
         c.Address = "127.0.0.1";
         c.Port = 9300;
         c.MetricsPath = "/m";
         // The top-level logLevel and the level under log are separate fields. The document gives
         // them different values, debug and info, so that mixing them up shows; the two log paths
         // are treated the same way.
         c.LogLevel = "debug";
         c.LogPath = "/x";
         c.ProcfsPath = "/host/proc";
         c.SysfsPath = "/host/sys";
         c.RootfsPath = "/host";
       })},
      {"log section partly given", "log:\n  level: info\n",
       Defaults([](Config& c) { c.Logging.Level = "info"; })},
      {"keys match with their case only", "Port: 1\nmetricspath: /x\nprocfspath: /x\n", Defaults()},
      {"unknown keys ignored", "scrape_uri: http://x\nextra: {a: [1, 2]}\n", Defaults()},
      {"first document only", "port: 1\n---\nport: 2\n", Defaults([](Config& c) { c.Port = 1; })},
      {"aliases", "base: &p 9300\nport: *p\n", Defaults([](Config& c) { c.Port = 9300; })},
  });
}

// A key that is present with a null value sets its field to zero or empty text, unlike a missing
// key, which keeps the default. A null for log clears all four fields of the section at once.
// Quoting turns the word null into ordinary text.
TEST(DecodeConfigTest, NullsZeroTheirField) {
  const Config empty_log = Defaults([](Config& c) { c.Logging = {"", "", "", nanoseconds(0)}; });
  RunConfigCases({
      {"log with nothing under it", "log:\n", empty_log},
      {"log ~", "log: ~\n", empty_log},
      {"log null", "log: null\n", empty_log},
      {"port empty", "port:\n", Defaults([](Config& c) { c.Port = 0; })},
      {"address Null", "address: Null\n", Defaults([](Config& c) { c.Address = ""; })},
      {"max_size empty", "log:\n  max_size:\n",
       Defaults([](Config& c) { c.Logging.MaxSize = ""; })},
      {"max_age NULL", "log:\n  max_age: NULL\n",
       Defaults([](Config& c) { c.Logging.MaxAge = nanoseconds(0); })},
      {"procfsPath empty", "procfsPath:\n", Defaults([](Config& c) { c.ProcfsPath = ""; })},
      {"quoted null is text", "metricsPath: 'null'\n",
       Defaults([](Config& c) { c.MetricsPath = "null"; })},
  });
}

// The target field decides how a scalar is read. A text field keeps the spelling, so 0x10 stays
// "0x10", while port takes the number: 0x2400 is 2*4096 + 4*256 = 9216, and both 017 and 0o17 are
// 15. A bare number for max_age counts nanoseconds, so 3600000000000 is one hour.
TEST(DecodeConfigTest, ScalarsAsTextPortAndMaxAge) {
  RunConfigCases({
      {"number as text", "log:\n  max_size: 10\n",
       Defaults([](Config& c) { c.Logging.MaxSize = "10"; })},
      {"truth value as text", "address: true\n", Defaults([](Config& c) { c.Address = "true"; })},
      {"hex written as is", "logLevel: 0x10\n", Defaults([](Config& c) { c.LogLevel = "0x10"; })},
      {"empty quoted text", "address: ''\n", Defaults([](Config& c) { c.Address = ""; })},
      {"port hex", "port: 0x2400\n", Defaults([](Config& c) { c.Port = 9216; })},
      {"port 0o", "port: 0o17\n", Defaults([](Config& c) { c.Port = 15; })},
      {"port leading zero is octal", "port: 017\n", Defaults([](Config& c) { c.Port = 15; })},
      {"port with separators", "port: 9_200\n", Defaults([](Config& c) { c.Port = 9200; })},
      {"port fraction cut", "port: 9200.9\n", Defaults([](Config& c) { c.Port = 9200; })},
      {"port exponent", "port: 1e3\n", Defaults([](Config& c) { c.Port = 1000; })},
      {"port negative", "port: -1\n", Defaults([](Config& c) { c.Port = -1; })},
      {"max_age text", "log:\n  max_age: 1h\n",
       Defaults([](Config& c) { c.Logging.MaxAge = hours(1); })},
      {"max_age nanoseconds", "log:\n  max_age: 3600000000000\n",
       Defaults([](Config& c) { c.Logging.MaxAge = hours(1); })},
      {"max_age quoted", "log:\n  max_age: \"2h45m\"\n",
       Defaults([](Config& c) { c.Logging.MaxAge = minutes(165); })},
  });
}

// A value of the wrong type adds one line to a common error and decoding goes on, so the messages
// come in document order. Numbers in quotes are text and are refused for port. A long value is
// shortened in the message: of the twenty nines, seven are shown, then dots.
TEST(DecodeConfigTest, TypeErrorsAreCollectedWhileGoodKeysApply) {
  RunConfigCases({
      {"port word, address applies", "port: abc\naddress: 127.0.0.1\n",
       Defaults([](Config& c) { c.Address = "127.0.0.1"; }),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"quoted number is text", "port: '9200'\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9200` into int64"},
      {"truth value", "port: yes\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `yes` into int64"},
      {"sequence", "port: [1]\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
      {"too big, value cut", "\nport: 99999999999999999999\n", Defaults(),
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `9999999...` into int64"},
      {"several",
       "port: abc\nlog:\n  max_age: soon\n  level: warn\naddress: {a: 1}\nmetricsPath: /m\n",
       Defaults([](Config& c) {
         // The level sits in the same section as the bad max_age and comes after it, yet it is
         // applied: an error spoils its own field, not the section around it.
         c.Logging.Level = "warn";
         c.MetricsPath = "/m";
       }),
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abc` into int64\n"
       "  line 3: cannot unmarshal !!str `soon` into duration\n"
       "  line 5: cannot unmarshal !!map into string"},
      {"max_age fraction", "log:\n  max_age: 1.5\n", Defaults(),
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!float `1.5` into duration"},
      {"log scalar", "log: abc\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into LogSettings"},
      {"top level sequence", "- a\n- b\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into Config"},
  });
}

// The section is read without knowing the collectors: names and option
// values are kept as written; what is neither a switch nor an option is
// reported apart from the type errors, with its line.
TEST(DecodeConfigTest, CollectorsSectionAsWritten) {
  struct Case {
    std::string_view yaml;
    CollectorChoices want;
    std::vector<std::string> errors = {};
  };
  // A mapping of options switches the collector on unless its enabled key says false, and enabled
  // itself is not listed among the options. Option values stay text, so yes remains "yes" and a
  // null becomes "". An entry with a bad value still keeps its name in the result, and a bad
  // option is left out while the rest of the entry stands.
  const Case cases[] = {
      {"collectors:\n  diskstats: true\n  cpu: off\n",
       {{"cpu", {false, {}}}, {"diskstats", {true, {}}}}},
      {"collectors:\n  filesystem: {mount-timeout: 5s, fs-types-exclude: \"^(tmpfs)$\"}\n",
       {{"filesystem", {true, {{"fs-types-exclude", "^(tmpfs)$"}, {"mount-timeout", "5s"}}}}}},
      {"collectors:\n  netdev:\n    enabled: false\n    device-include: eth.*\n",
       {{"netdev", {false, {{"device-include", "eth.*"}}}}}},
      {"collectors:\n  a: {n: 5, b: yes, e: }\n",
       {{"a", {true, {{"b", "yes"}, {"e", ""}, {"n", "5"}}}}}},
      {"collectors: {}\n", {}},
      {"collectors:\n", {}},
      {"collectors:\n  cpu:\n  diskstats: [1]\n  netdev: maybe\n",
       {{"cpu", {}}, {"diskstats", {}}, {"netdev", {}}},
       {"collector cpu: line 2: true, false or a mapping of options expected, not !!null",
        "collector diskstats: line 3: true, false or a mapping of options expected, not !!seq",
        "collector netdev: line 4: true, false or a mapping of options expected, not !!str "
        "`maybe`"}},
      {"collectors:\n  netdev: {enabled: 1, device-include: [a]}\n",
       {{"netdev", {true, {}}}},
       {"collector netdev: enabled: line 2: true or false expected, not !!int `1`",
        "collector netdev: device-include: line 2: a text expected, not !!seq"}},
      {"collectors: [cpu]\n",
       {},
       {"collectors: line 1: a mapping of collector names expected, not !!seq"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Config got = kDefaultConfig;
    // Decoding succeeds even for the cases with collector errors; these are found only in
    // CollectorErrors, so a caller that looks at the status alone would miss them.
    ASSERT_TRUE(DecodeConfig(c.yaml, got));
    EXPECT_EQ(got.Collectors, c.want);
    EXPECT_EQ(got.CollectorErrors, c.errors);
    // The section must not disturb any of the ordinary fields.
    EXPECT_EQ(Describe(got), Describe(kDefaultConfig));
  }
}

// Unlike a type error, a syntax error leaves the config as it was, even though a good port line
// comes before the broken one in each document.
TEST(DecodeConfigTest, SyntaxErrorSetsNothing) {
  for (std::string_view yaml :
       {"port: 9200\naddress: [unclosed\n", "port: 9200\nkey: a: b\n", "port: 9200\n\t- tab\n"}) {
    SCOPED_TRACE(yaml);
    Config got = kDefaultConfig;
    Status st = DecodeConfig(yaml, got);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("yaml: line ")) << st.error().text();
    EXPECT_EQ(Describe(got), Describe(kDefaultConfig));
  }
  Config got = kDefaultConfig;
  EXPECT_EQ(DecodeConfig("a:\n  b: [c\n", got).error().text(),
            "yaml: line 3: end of sequence flow not found");
}

// Plain values that end in a colon are meant as text. Value() in the prescan notes the range of
// such a value and Rewritten() puts it in double quotes, so `address: ::` becomes `address: "::"`,
// with quotes and backslashes inside escaped. Values such as ::1 do not end in a colon and stay
// untouched. A value with a colon and a blank inside, as in `a: b`, is left alone on purpose and
// remains an error.
TEST(DecodeConfigTest, TrickyPlainScalarsReadAsTheirText) {
  auto address = [](std::string text) { return Defaults([text](Config& c) { c.Address = text; }); };
  RunConfigCases({
      {"any address", "address: ::\nport: 9300\n", Defaults([](Config& c) {
         // The port on the next line must still be read as a key of its own, which shows that the
         // text of the address ends with its line.
         c.Address = "::";
         c.Port = 9300;
       })},
      {"any address double-quoted", "address: \"::\"\n", address("::")},
      {"any address single-quoted", "address: '::'\n", address("::")},
      {"any address with a comment", "address: ::   # every interface\n", address("::")},
      {"loopback", "address: ::1\n", address("::1")},
      {"address ending in ::", "address: fe80::\n", address("fe80::")},
      {"leading colon", "address: :x\n", address(":x")},
      {"inner colon", "address: a:b\n", address("a:b")},
      {"quote and backslash kept", "address: a\"b\\c:\n", address("a\"b\\c:")},
      {"in a nested mapping", "log:\n  log_path: /var/log/k:\n",
       Defaults([](Config& c) { c.Logging.LogPath = "/var/log/k:"; })},
      {"in a block scalar it stays text", "note: |\n  address: ::\n  x: [[\naddress: ::1\n",
       address("::1")},
      {"a port is still no text", "port: 12:\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `12:` into int64"},
      {"flow sequence", "address: [::1]\n", Defaults(),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"a mapping in a value stays an error", "address: a: b\n", Defaults(),
       "yaml: line 1: illegal map value"},
  });
}

TEST(DecodeConfigTest, DeepOrHugeDocumentsAreRefusedBeforeReading) {
  auto block = [](std::size_t levels) {  // a mapping in a mapping, by indentation
    std::string yaml;
    for (std::size_t i = 0; i < levels; ++i) yaml += std::string(i, ' ') + "k:\n";
    return yaml + "port: 1\n";
  };
  // The mapping that holds x is the first level, hence one bracket fewer than levels: 65 levels
  // take 64 brackets.
  auto flow = [](std::size_t levels) {  // "x" holds levels - 1 brackets
    return "x: " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "\nport: 1\n";
  };
  struct Case {
    std::string name;
    // Owned strings, since these documents are put together at run time and a view would outlive
    // its temporary.
    std::string yaml;
    std::string error;  // empty: read
  };
  auto deep = [](int line) {
    return "yaml: line " + std::to_string(line) + ": collections nested deeper than 64 levels";
  };
  auto items = [](int n) {
    std::string list = "a";
    for (int i = 1; i < n; ++i) list += ", a";
    return list;
  };
  auto lines = [](int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += "- a\n";
    return list;
  };
  std::string nested60;  // 60 mappings, the last one still open
  for (std::size_t i = 0; i < 60; ++i) nested60 += std::string(i, ' ') + "k:\n";
  std::string compact = "x:\n";  // "- - - ... a": 63 sequences on one line
  // Each dash stands at a column of its own, 0, 2 and so on up to 124, and so opens its own
  // sequence. With the mapping of x that makes exactly 64 levels; one more dash is too many.
  for (int i = 0; i < 63; ++i) compact += "- ";
  const std::vector<Case> cases = {
      {"64 block levels", block(64), ""},
      {"65 block levels", block(65), deep(65)},
      {"64 flow levels", flow(64), ""},
      {"65 flow levels", flow(65), deep(1)},
      {"64 compact sequences", compact + "a\nport: 1\n", ""},
      {"65 compact sequences", compact + "- a\n", deep(2)},
      {"block and flow add up", nested60 + std::string(60, ' ') + "v: [[[[[\n", deep(61)},
      {"10 MB of [", std::string(10 << 20, '['), deep(1)},
      {"10 MB of {", std::string(10 << 20, '{'), deep(1)},
      {"brackets as text: quoted, plain, comments, block scalar",
       "a: \"" + std::string(100, '[') + "\"\nb: '" + std::string(100, '{') + "'' x'\nc: x" +
           std::string(100, '[') + "\n# " + std::string(100, '[') + "\nd: |\n  " +
           std::string(100, '[') + "\n  more\nport: 1\n",
       ""},
      {"a quote inside a plain scalar hides nothing",
       "a: x \"y\nb: " + std::string(100, '[') + "\n\"\n", deep(2)},
      {"a quote inside a flow plain scalar hides nothing",
       "a: [x \"y" + std::string(100, '[') + "\"]\n", deep(1)},
      {"only the first document is read", "port: 1\n---\n" + std::string(100, '['), ""},
      {"a sequence beside its key is one level", "a:\n- b:\n  - c\nport: 1\n", ""},
      // The top mapping, x, the list and its entries, port and 1.
      {"50000 values", "x: [" + items(49995) + "]\nport: 1\n", ""},
      {"50001 values", "x: [" + items(49996) + "]\nport: 1\n",
       "yaml: line 2: more than 50000 values"},
      {"a long block list", "x:\n" + lines(100000), "yaml: line 49999: more than 50000 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = kDefaultConfig;
    Status st = DecodeConfig(c.yaml, got);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
    if (c.error.empty()) {
      // Success alone would not show that the content was read, so the port these documents carry
      // is checked as well.
      EXPECT_EQ(got.Port, 1);
    }
  }
  Settings settings;
  // DecodeSettings keeps the same depth limit and adds the given path to the end of the message.
  EXPECT_EQ(DecodeSettings(std::string(100, '['), settings, "/etc/k.yaml").error().text(),
            deep(1) + " in /etc/k.yaml");
}

TEST(DecodeSettingsTest, KeysTruthValuesAndEOF) {
  Settings s;
  // Without any content the settings decoder reports an error, where DecodeConfig accepts the same
  // text and keeps its defaults.
  EXPECT_EQ(DecodeSettings("", s).error().text(), "EOF");
  EXPECT_EQ(DecodeSettings("# comment only\n", s).error().text(), "EOF");

  // The port key has no place in Settings and is ignored.
  ASSERT_TRUE(DecodeSettings("scrape_uri: http://127.0.0.1:9100/\ninsecure: yes\nport: 1\n", s));
  EXPECT_EQ(s.ScrapeUri, "http://127.0.0.1:9100/");
  EXPECT_TRUE(s.Insecure);

  for (std::string_view word :
       {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    Settings t;
    ASSERT_TRUE(DecodeSettings("insecure: " + std::string(word), t)) << word;
    EXPECT_TRUE(t.Insecure) << word;
  }
  for (std::string_view word :
       {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF", ""}) {
    // Starts out true, so the check passes only if decoding really writes false. The empty word
    // makes the value null, which resets the field as well.
    Settings t{"", true};
    ASSERT_TRUE(DecodeSettings("insecure: " + std::string(word), t)) << word;
    EXPECT_FALSE(t.Insecure) << word;
  }
}

TEST(DecodeSettingsTest, TypeErrorKeepsWhatDecoded) {
  // Only the fixed spellings count as truth values: mixed case such as yEs, a quoted 'true' and
  // the number 1 are refused. The message shows the value without its quotes, and the tag tells
  // that it was text.
  for (auto [value, want] :
       {std::pair<std::string_view, std::string_view>{"maybe", "!!str `maybe`"},
        {"yEs", "!!str `yEs`"},
        {"'true'", "!!str `true`"},
        {"1", "!!int `1`"}}) {
    SCOPED_TRACE(value);
    Settings s;
    Status st = DecodeSettings("scrape_uri: a\ninsecure: " + std::string(value) + "\n", s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "yaml: unmarshal errors:\n  line 2: cannot unmarshal " +
                                     std::string(want) + " into bool");
    // The key before the bad one keeps its decoded value although the call as a whole fails.
    EXPECT_EQ(s.ScrapeUri, "a");
    EXPECT_FALSE(s.Insecure);
  }
}

}  // namespace
}  // namespace korvane::config
