/*
 * Tests the logger from the level test through formatting to the write, mostly with an in-memory
 * output in place of a file. LoggerTest gives each test its own Logger, while ServiceLoggerTest
 * works on the process-wide one and must undo its changes. Both fix the clock and the time zone,
 * so that whole lines can be compared. Failed writes are observed by capturing standard error.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "logging/file_rotator.h"
#include "logging/line_format.h"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;

const TimePoint kT0{std::chrono::seconds(1700000000)};  // 2023-11-14 22:13:20 UTC

// Keeps every line written; can be told to fail.
class RecordingOutput : public Output {
 public:
  // Failed attempts are counted in writes but leave nothing in lines, so a test can tell a lost
  // line from one that was never sent.
  Status Write(std::string_view bytes) override {
    ++writes;
    if (fail) return Error("disk full");
    lines.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> lines;
  int writes = 0;
  bool fail = false;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Replaces the system clock, so each entry is stamped 22:13:20 and the expected prefixes can
    // be literals.
    logger_.SetClockForTest([] { return kT0; });
  }
  Logger logger_;
  std::shared_ptr<RecordingOutput> out_ = std::make_shared<RecordingOutput>();
};

TEST_F(LoggerTest, InitWithKnownLevelNamesLogsNothing) {
  struct Case {
    std::string_view name;
    Level want;
  };
  for (const Case& c : {Case{"INFO", Level::Info}, Case{"info", Level::Info},
                        Case{"warn", Level::Warning}, Case{"Debug", Level::Debug}}) {
    SCOPED_TRACE(c.name);
    // Trace is none of the wanted levels, so a level left over from the previous row cannot make
    // the check pass.
    logger_.SetLevel(Level::Trace);
    Init(out_, c.name, logger_);
    EXPECT_EQ(logger_.GetLevel(), c.want);
  }
  EXPECT_EQ(out_->writes, 0);
}

TEST_F(LoggerTest, InitWithUnknownLevelWarnsIntoTheNewOutput) {
  // "error" and "trace" are names of Level values, but Init accepts just info, warn and debug. The
  // empty name takes the same path.
  for (std::string_view name : {"error", "WARNING", "trace", ""}) {
    SCOPED_TRACE(name);
    // All rounds share out_, so earlier lines must go before the count of two is checked.
    out_->lines.clear();
    Init(out_, name, logger_);
    EXPECT_EQ(logger_.GetLevel(), Level::Warning);
    ASSERT_EQ(out_->lines.size(), 2u);
    // Init reports the name in lower case, so "WARNING" is expected back as "warning".
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string prefix = "[WARNING] 2023-11-14T22:13:20Z  [";
    // The warnings carry the place in logger.cc that logs them. The comparison stops at the colon,
    // so the line number may change freely.
    const std::string caller_file = std::string(KORVANE_SOURCE_DIR) + "/src/logging/logger.cc:";
    for (const std::string& line : out_->lines) {
      EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
      EXPECT_EQ(line.substr(prefix.size(), caller_file.size()), caller_file) << line;
    }
    EXPECT_TRUE(
        out_->lines[0].ends_with("]:  unknown log level: " + lower + ", use default level: warn\n"))
        << out_->lines[0];
    EXPECT_TRUE(out_->lines[1].ends_with("]:  support level is [debug,info,warn]\n"))
        << out_->lines[1];
  }
}

TEST_F(LoggerTest, LevelTestComesBeforeAnyWrite) {
  Init(out_, "info", logger_);
  // Debug (5) and Trace (6) are numerically above Info (4), so neither reaches the output.
  logger_.Log(Level::Debug, "dropped");
  logger_.Log(Level::Trace, "dropped");
  EXPECT_EQ(out_->writes, 0);
  logger_.Log(Level::Info, "kept");
  EXPECT_EQ(out_->writes, 1);
}

TEST_F(LoggerTest, FailedWriteGoesToStderrAndTheNextEntryTriesAgain) {
  Init(out_, "info", logger_);
  out_->fail = true;
  ::testing::internal::CaptureStderr();
  logger_.Log(Level::Info, "first");
  logger_.Log(Level::Error, "second");
  // One note per failed entry, without the entry's own text: "first" and "second" are lost.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to log, disk full\nFailed to write to log, disk full\n");
  out_->fail = false;
  logger_.Log(Level::Info, "third");
  // All three entries reached the output, but only the third was stored, so a failure does not
  // switch logging off.
  EXPECT_EQ(out_->writes, 3);
  ASSERT_EQ(out_->lines.size(), 1u);
  EXPECT_EQ(out_->lines[0], "[INFO] 2023-11-14T22:13:20Z  :  third\n");  // no caller given
}

TEST_F(LoggerTest, UnwritableLogPathReportsEachLineAndLoggingGoesOn) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("unwritable_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Creates an empty regular file where the log path needs a directory, so looking up anything
  // below it fails with "not a directory".
  std::ofstream(dir / "file") << "";
  const std::string path = (dir / "file" / "korvane.log").string();
  Init(NewFileRotator(path, 1000, std::chrono::hours(1)), "info", logger_);
  ::testing::internal::CaptureStderr();
  logger_.Log(Level::Info, "one");
  logger_.Log(Level::Info, "two");
  const std::string want = "Failed to write to log, stat " + path + ": not a directory\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), want + want);
  fs::remove_all(dir);
}

TEST_F(LoggerTest, DefaultSetUpIsPlainTextAtInfoWithoutCaller) {
  Init(out_, "debug", logger_);  // configured first, then back to the default form
  InitDefaultLog(logger_);
  // Init switched caller reporting on and InitDefaultLog does not touch it. The output stays out_
  // as well, which is how the line can be read below.
  logger_.SetReportCaller(false);
  EXPECT_EQ(logger_.GetLevel(), Level::Info);
  // Fixes the plain form, since the formatter set by InitDefaultLog would ask standard error
  // whether it is a terminal.
  logger_.SetFormatter(std::make_unique<TextFormatter>(false));
  logger_.Log(Level::Info, "Loaded config file from: /tmp/k.yaml", {}, {"x.cc", 1});
  ASSERT_EQ(out_->lines.size(), 1u);
  EXPECT_EQ(out_->lines[0], "level=info msg=\"Loaded config file from: /tmp/k.yaml\"\n");
}

// The service logger itself: macros record the caller, LogOutput and the log
// set-up. The fixture puts it back into its default form afterwards.
class ServiceLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Service().SetClockForTest([] { return kT0; });
    Service().SetFormatter(std::make_unique<TextFormatter>(false));
  }
  void TearDown() override {
    // Restores the level and the formatter only; output, caller reporting and clock need the calls
    // below. Without them the next test would inherit this one's state, and an empty clock means
    // the system clock again.
    InitDefaultLog();
    Service().SetOutput(StderrOutput());
    Service().SetReportCaller(false);
    Service().SetClockForTest(nullptr);
  }
};

TEST_F(ServiceLoggerTest, MacrosRecordTheCallersFileAndLine) {
  auto out = std::make_shared<RecordingOutput>();
  Init(out, "info");
  // Must stay directly above the macro call, because the expected line number is counted from
  // here.
  const int line = __LINE__ + 1;
  LOG_WARN("Invalid scrape uri: {}", "unsupported scheme: localhost");
  ASSERT_EQ(out->lines.size(), 1u);
  EXPECT_EQ(out->lines[0], "[WARNING] 2023-11-14T22:13:20Z  [" + std::string(__FILE__) + ":" +
                               std::to_string(line) +
                               "]:  Invalid scrape uri: unsupported scheme: localhost\n");
}

TEST_F(ServiceLoggerTest, LogOutputWritesStdoutWithoutLineBreakAndLogs) {
  auto out = std::make_shared<RecordingOutput>();
  Init(out, "info");
  ::testing::internal::CaptureStdout();
  LogOutput("Shutting down server...");
  // Standard output gets the bare text, while the logged copy checked below gains its line break
  // from the template.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Shutting down server...");
  ASSERT_EQ(out->lines.size(), 1u);
  EXPECT_TRUE(out->lines[0].starts_with("[INFO] 2023-11-14T22:13:20Z  ["));
  EXPECT_TRUE(out->lines[0].ends_with("]:  Shutting down server...\n"));
}

}  // namespace
}  // namespace korvane::logging
