/*
 * Checks the log set-up step against the real file system and the process-wide service logger. One
 * test feeds it sizes that do not parse and expects an exact error line and no directory; the
 * other lets it succeed and compares the whole log file. Both rely on the fixture's fixed clock
 * and time zone for exact text.
 */
#include "app/log_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logging/line_format.h"
#include "logging/logger.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;

class SetupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With UTC, the fixed clock below, 1700000000 seconds, prints as 2023-11-14T22:13:20Z on any
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // Other tests of this binary leave the service logger elsewhere.
    logging::InitDefaultLog();
    logging::Service().SetOutput(logging::StderrOutput());
    logging::Service().SetClockForTest(
        [] { return logging::TimePoint{std::chrono::seconds(1700000000)}; });
    logging::Service().SetFormatter(std::make_unique<logging::TextFormatter>(false));
  }
  void TearDown() override {
    // The logger outlives each test, so it is taken off the test's log file and the fixed clock is
    // dropped.
    logging::InitDefaultLog();
    logging::Service().SetOutput(logging::StderrOutput());
    logging::Service().SetReportCaller(false);
    logging::Service().SetClockForTest(nullptr);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(SetupLogTest, FailsOnBadSizeAndCreatesNothing) {
  // The process id keeps parallel runs apart; remove_all clears leftovers that would fail the
  // exists check.
  const fs::path dir = fs::path(::testing::TempDir()) / ("setuplog_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  config::LogSettings settings;
  settings.LogPath = (dir / "logs" / "korvane.log").string();
  settings.MaxSize = "10XB";
  ::testing::internal::CaptureStderr();
  Status st = SetupLog(settings);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "unhandled size name: xb");
  EXPECT_FALSE(fs::exists(dir));

  // LogPath is unchanged, so the last check covers the same directory.
  settings.MaxSize = "";  // what an empty "log:" section leaves
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SetupLog(settings));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "level=error msg=\"Parsing log size failed: strconv.ParseFloat: parsing \\\"\\\": "
            "invalid syntax\"\n");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SetupLogTest, SwitchesToTheRotatingFile) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("setuplog_ok_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  config::LogSettings settings;
  settings.LogPath = (dir / "logs" / "korvane.log").string();
  settings.Level = "info";
  ASSERT_TRUE(SetupLog(settings));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));  // made before the first line
  LOG_DEBUG("not at info");
  // Must stay directly above the LOG_INFO call: the expected text holds that call's line number.
  const int line = __LINE__ + 1;
  LOG_INFO("Loaded config file from: {}", "/tmp/k.yaml");
  // Comparing the whole file also proves that the debug line was dropped.
  EXPECT_EQ(Read(dir / "logs" / "korvane.log"),
            "[INFO] 2023-11-14T22:13:20Z  [" + std::string(__FILE__) + ":" + std::to_string(line) +
                "]:  Loaded config file from: /tmp/k.yaml\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::app
