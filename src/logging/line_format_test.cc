/*
 * Checks both formatters and the two time functions against exact output strings. The fixture pins
 * the TZ variable, since the code under test prints local time, and its At helper builds the
 * entries. The table-driven tests run their rows through one formatter, which also shows that
 * nothing carries over from one entry to the next. The text formatter is always constructed with a
 * fixed form here, so results do not depend on where standard error points.
 */
#include "logging/line_format.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane::logging {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2023-11-14 22:13:20 UTC
const TimePoint kT0{seconds(1700000000)};

class LineFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTZ("UTC"); }
  // The environment outlives a test, so the zone set by ZoneOffsets has to be put back.
  void TearDown() override { SetTZ("UTC"); }
  static void SetTZ(const char* tz) {
    setenv("TZ", tz, 1);
    // localtime_r is not required to reread TZ by itself, so the change is applied explicitly.
    tzset();
  }
  // Entries carry a caller unless std::nullopt is passed, so the case without a caller has to ask
  // for it.
  static Entry At(TimePoint t, Level level, std::string message, std::vector<Field> fields = {},
                  std::optional<Caller> caller = Caller{"/src/korvane/src/app/server.cc", 42}) {
    return Entry{t, level, std::move(message), std::move(fields), caller};
  }
};

TEST_F(LineFormatTest, FormatterDefaultTemplate) {
  Formatter f;
  struct Case {
    std::string_view name;
    Entry entry;
    std::string_view want;
  };
  // The two spaces before the message are the template's own, left on either side of the emptied
  // %extends%. Without a caller the bracketed part goes but its surroundings stay, which gives "Z
  // :  m".
  const Case cases[] = {
      {"info, no fields", At(kT0 + milliseconds(500), Level::Info, "Loaded"),
       "[INFO] 2023-11-14T22:13:20.5Z  [/src/korvane/src/app/server.cc:42]:  Loaded\n"},
      {"warning keeps its full name", At(kT0, Level::Warning, "w"),
       "[WARNING] 2023-11-14T22:13:20Z  [/src/korvane/src/app/server.cc:42]:  w\n"},
      {"nine fractional digits", At(kT0 + nanoseconds(123456789), Level::Error, "e"),
       "[ERROR] 2023-11-14T22:13:20.123456789Z  [/src/korvane/src/app/server.cc:42]:  e\n"},
      {"trailing zeros of the fraction dropped", At(kT0 + nanoseconds(120000), Level::Debug, "d"),
       "[DEBUG] 2023-11-14T22:13:20.00012Z  [/src/korvane/src/app/server.cc:42]:  d\n"},
      {"no caller", At(kT0, Level::Info, "m", {}, std::nullopt),
       "[INFO] 2023-11-14T22:13:20Z  :  m\n"},
      {"trailing line break of the message kept", At(kT0, Level::Info, "m\n"),
       "[INFO] 2023-11-14T22:13:20Z  [/src/korvane/src/app/server.cc:42]:  m\n\n"},
      {"placeholders in the message stay", At(kT0, Level::Info, "%levelname% %extends% %time%"),
       "[INFO] 2023-11-14T22:13:20Z  [/src/korvane/src/app/server.cc:42]:  "
       "%levelname% %extends% %time%\n"},
      {"level without a name", At(kT0, static_cast<Level>(9), "m"),
       "[UNKNOWN] 2023-11-14T22:13:20Z  [/src/korvane/src/app/server.cc:42]:  m\n"},
      {"shown field types; errors and other values left out",
       At(kT0, Level::Error, "healthz failed",
          {{"method", std::string("GET")},
           {"error", Error("write: broken pipe")},
           {"n", int64_t{-5}},
           {"ok", true},
           {"ratio", OtherValue{"0.5"}},
           {"at", kT0 + milliseconds(250)}}),
       "[ERROR] 2023-11-14T22:13:20Z  [/src/korvane/src/app/server.cc:42]: "
       "method=GET n=-5 ok=true at=2023-11-14 22:13:20.25 +0000 UTC  healthz failed\n"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Format(c.entry), c.want);
  }
}

TEST_F(LineFormatTest, FormatterCustomTemplateAndLayout) {
  Formatter f;
  // Here %extends% is followed directly by "|", which makes the space left behind the last field
  // visible as "k=v |".
  f.LogFormat = "%levelname%|%message%|%extends%|%time%\n";
  f.TimestampFormat = "%H:%M";
  EXPECT_EQ(f.Format(At(kT0, Level::Trace, "m", {{"k", std::string("v")}})),
            "TRACE|m|k=v |22:13\n");
}

TEST_F(LineFormatTest, ZoneOffsets) {
  // In POSIX TZ strings the sign counts westwards, so "-02:30" means ahead of UTC: 22:13:20
  // becomes 00:43:20 on the next day.
  SetTZ("XYZ-02:30");
  EXPECT_EQ(FormatRFC3339Nano(kT0), "2023-11-15T00:43:20+02:30");
  EXPECT_EQ(FormatTimePlain(kT0 + nanoseconds(10)), "2023-11-15 00:43:20.00000001 +0230 XYZ");
  // Five hours behind UTC, so 22:13:20 becomes 17:13:20 on the same day and the printed offset is
  // negative.
  SetTZ("ABC+05");
  EXPECT_EQ(FormatRFC3339Nano(kT0 + milliseconds(1)), "2023-11-14T17:13:20.001-05:00");
  EXPECT_EQ(FormatTimePlain(kT0), "2023-11-14 17:13:20 -0500 ABC");
}

TEST_F(LineFormatTest, TextFormatterPlain) {
  TextFormatter f(false);
  struct Case {
    std::string_view name;
    Entry entry;
    std::string_view want;
  };
  // The first row's fields are given as b, a, d, c, e and must come out in key order. Its last
  // value holds each punctuation character that is allowed without quotes.
  const Case cases[] = {
      {"fields sorted, quoted when not a plain word",
       At(kT0, Level::Info, "hello world",
          {{"b", std::string("x y")},
           {"a", int64_t{1}},
           {"d", std::string("")},
           {"c", Error("boom: bad")},
           {"e", std::string("a-b.c_d/e^f+g@h")}}),
       "level=info msg=\"hello world\" a=1 b=\"x y\" c=\"boom: bad\" d= e=a-b.c_d/e^f+g@h\n"},
      {"empty message left out", At(kT0, Level::Warning, ""), "level=warning\n"},
      {"plain message", At(kT0, Level::Error, "SetUp"), "level=error msg=SetUp\n"},
      {"escapes", At(kT0, Level::Debug, "tab\there \"q\" \xff"),
       "level=debug msg=\"tab\\there \\\"q\\\" \\xff\"\n"},
      {"other values by their text", At(kT0, Level::Trace, "m", {{"r", OtherValue{"[1 2]"}}}),
       "level=trace msg=m r=\"[1 2]\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Format(c.entry), c.want);
  }
}

TEST_F(LineFormatTest, TextFormatterTerminal) {
  TextFormatter f(true);
  const std::string pad42(42, ' ');
  // The message loses its line break and is padded from 2 to 44 columns. The two spaces after the
  // padding are the separator and the one that leads each key.
  EXPECT_EQ(f.Format(At(kT0, Level::Warning, "hi\n", {{"k", std::string("v")}, {"a", true}})),
            "\x1b[33mWARN\x1b[0m hi" + pad42 + "  \x1b[33ma\x1b[0m=true \x1b[33mk\x1b[0m=v\n");
  EXPECT_EQ(f.Format(At(kT0, Level::Info, "hi")), "\x1b[36mINFO\x1b[0m hi" + pad42 + " \n");
  // The accented letter takes two bytes but one column, so the message counts as 4 and gets 40
  // spaces.
  EXPECT_EQ(f.Format(At(kT0, Level::Error, "caf\xC3\xA9")),
            "\x1b[31mERRO\x1b[0m caf\xC3\xA9" + std::string(40, ' ') + " \n");
  // At 50 columns there is no padding, and the text is kept whole.
  EXPECT_EQ(f.Format(At(kT0, Level::Debug, std::string(50, 'x'))),
            "\x1b[37mDEBU\x1b[0m " + std::string(50, 'x') + " \n");
  // 13 bytes cover the 5-byte colour sequence, four letters of the level and the 4-byte reset.
  EXPECT_EQ(f.Format(At(kT0, Level::Panic, "p")).substr(0, 13), "\x1b[31mPANI\x1b[0m");
}

}  // namespace
}  // namespace korvane::logging
