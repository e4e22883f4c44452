#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "config/load.h"

namespace korvane::config {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

std::string Describe(const Config& c) {
  return fmt::format(
      "Logging{{Level={:?} LogPath={:?} MaxSize={:?} MaxAge={}ns}} Address={:?} Port={} "
      "MetricsPath={:?} LogLevel={:?} LogPath={:?} ProcfsPath={:?} SysfsPath={:?}",
      c.Logging.Level, c.Logging.LogPath, c.Logging.MaxSize, c.Logging.MaxAge.count(), c.Address,
      c.Port, c.MetricsPath, c.LogLevel, c.LogPath, c.ProcfsPath, c.SysfsPath);
}

// The defaults with some fields changed.
Config Defaults(const std::function<void(Config&)>& change = nullptr) {
  Config c = kDefaultConfig;
  if (change) change(c);
  return c;
}

struct ConfigCase {
  std::string_view name;
  std::string_view yaml;
  Config want;
  std::string_view error = "";
};

void RunConfigCases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = kDefaultConfig;
    Status st = DecodeConfig(c.yaml, got);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
    EXPECT_EQ(Describe(got), Describe(c.want));
  }
}

TEST(DecodeConfigTest, KeysValuesAndDefaults) {
  RunConfigCases({
      {"only port", "port: 9200\n", Defaults([](Config& c) { c.Port = 9200; })},
      {"empty file", "", Defaults()},
      {"only a comment", "# nothing here\n", Defaults()},
      {"null document", "~\n", Defaults()},
      {"every key",
       "log:\n  level: info\n  log_path: /tmp/k/k.log\n  max_size: 1MiB\n  max_age: 30m\n"
       "address: 127.0.0.1\nport: 9300\nmetricsPath: /m\nlogLevel: debug\nlogPath: /x\n"
       "procfsPath: /host/proc\nsysfsPath: /host/sys\n",
       Defaults([](Config& c) {
         c.Logging = {"info", "/tmp/k/k.log", "1MiB", minutes(30)};
         c.Address = "127.0.0.1";
         c.Port = 9300;
         c.MetricsPath = "/m";
         c.LogLevel = "debug";
         c.LogPath = "/x";
         c.ProcfsPath = "/host/proc";
         c.SysfsPath = "/host/sys";
       })},
      {"log section partly given", "log:\n  level: info\n",
       Defaults([](Config& c) { c.Logging.Level = "info"; })},
      {"keys match with their case only", "Port: 1\nmetricspath: /x\nprocfspath: /x\n", Defaults()},
      {"unknown keys ignored", "scrape_uri: http://x\nextra: {a: [1, 2]}\n", Defaults()},
      {"first document only", "port: 1\n---\nport: 2\n", Defaults([](Config& c) { c.Port = 1; })},
      {"aliases", "base: &p 9300\nport: *p\n", Defaults([](Config& c) { c.Port = 9300; })},
  });
}

TEST(DecodeConfigTest, NullsZeroTheirField) {
  const Config empty_log = Defaults([](Config& c) { c.Logging = {"", "", "", nanoseconds(0)}; });
  RunConfigCases({
      {"log with nothing under it", "log:\n", empty_log},
      {"log ~", "log: ~\n", empty_log},
      {"log null", "log: null\n", empty_log},
      {"port empty", "port:\n", Defaults([](Config& c) { c.Port = 0; })},
      {"address Null", "address: Null\n", Defaults([](Config& c) { c.Address = ""; })},
      {"max_size empty", "log:\n  max_size:\n", Defaults([](Config& c) { c.Logging.MaxSize = ""; })},
      {"max_age NULL", "log:\n  max_age: NULL\n",
       Defaults([](Config& c) { c.Logging.MaxAge = nanoseconds(0); })},
      {"procfsPath empty", "procfsPath:\n", Defaults([](Config& c) { c.ProcfsPath = ""; })},
      {"quoted null is text", "metricsPath: 'null'\n",
       Defaults([](Config& c) { c.MetricsPath = "null"; })},
  });
}

TEST(DecodeConfigTest, ScalarsAsTextPortAndMaxAge) {
  RunConfigCases({
      {"number as text", "log:\n  max_size: 10\n", Defaults([](Config& c) { c.Logging.MaxSize = "10"; })},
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
      {"max_age text", "log:\n  max_age: 1h\n", Defaults([](Config& c) { c.Logging.MaxAge = hours(1); })},
      {"max_age nanoseconds", "log:\n  max_age: 3600000000000\n",
       Defaults([](Config& c) { c.Logging.MaxAge = hours(1); })},
      {"max_age quoted", "log:\n  max_age: \"2h45m\"\n",
       Defaults([](Config& c) { c.Logging.MaxAge = minutes(165); })},
  });
}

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

TEST(DecodeConfigTest, SyntaxErrorSetsNothing) {
  for (std::string_view yaml : {"port: 9200\naddress: [unclosed\n", "port: 9200\nkey: a: b\n",
                                "port: 9200\n\t- tab\n"}) {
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

TEST(DecodeConfigTest, DeepNestingIsRefusedNotACrash) {
  const std::string deep = "port: " + std::string(100000, '[');
  Config got = kDefaultConfig;
  Status st = DecodeConfig(deep, got);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("yaml: ")) << st.error().text();
}

TEST(DecodeSettingsTest, KeysTruthValuesAndEOF) {
  Settings s;
  EXPECT_EQ(DecodeSettings("", s).error().text(), "EOF");
  EXPECT_EQ(DecodeSettings("# comment only\n", s).error().text(), "EOF");

  ASSERT_TRUE(DecodeSettings("scrape_uri: http://127.0.0.1:9100/\ninsecure: yes\nport: 1\n", s));
  EXPECT_EQ(s.ScrapeUri, "http://127.0.0.1:9100/");
  EXPECT_TRUE(s.Insecure);

  for (std::string_view word : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    Settings t;
    ASSERT_TRUE(DecodeSettings("insecure: " + std::string(word), t)) << word;
    EXPECT_TRUE(t.Insecure) << word;
  }
  for (std::string_view word : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF", ""}) {
    Settings t{"", true};
    ASSERT_TRUE(DecodeSettings("insecure: " + std::string(word), t)) << word;
    EXPECT_FALSE(t.Insecure) << word;
  }
}

TEST(DecodeSettingsTest, TypeErrorKeepsWhatDecoded) {
  for (auto [value, want] : {std::pair<std::string_view, std::string_view>{"maybe", "!!str `maybe`"},
                             {"yEs", "!!str `yEs`"},
                             {"'true'", "!!str `true`"},
                             {"1", "!!int `1`"}}) {
    SCOPED_TRACE(value);
    Settings s;
    Status st = DecodeSettings("scrape_uri: a\ninsecure: " + std::string(value) + "\n", s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "yaml: unmarshal errors:\n  line 2: cannot unmarshal " + std::string(want) + " into bool");
    EXPECT_EQ(s.ScrapeUri, "a");
    EXPECT_FALSE(s.Insecure);
  }
}

}  // namespace
}  // namespace korvane::config
