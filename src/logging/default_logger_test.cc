/*
 * Compares whole lines from the process-wide logger, with the sink collecting into a vector and
 * the clock fixed. Since Default() is shared by the process, the fixture installs both before each
 * test and restores the defaults afterwards.
 */
#include "logging/default_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace korvane::logging {
namespace {

class DefaultLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FormatLine uses local time, so the expected hours hold only in a fixed zone; tzset makes the
    // change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    Default().SetSinkForTest([this](std::string_view l) { lines_.emplace_back(l); });
    Default().SetClockForTest([] { return std::time_t{1700000000}; });  // 2023-11-14 22:13:20 UTC
  }
  void TearDown() override {
    // The sink captures this fixture and must not stay installed once the fixture is gone.
    Default().SetSinkForTest(nullptr);
    Default().SetClockForTest(nullptr);
  }
  std::vector<std::string> lines_;
};

TEST_F(DefaultLoggerTest, FormatsOneLinePerCallWithQuotedValues) {
  Default().Error("Error updating CPU statistics",
                  {{"error", Error("open /proc/stat: no such file or directory")}});
  Default().Error("plain", {{"error", "short"}, {"cpu", 3}, {"value", ""}, {"k=v", "a\"b"}});
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0],
            "2023/11/14 22:13:20 ERROR Error updating CPU statistics "
            "error=\"open /proc/stat: no such file or directory\"\n");
  EXPECT_EQ(lines_[1],
            "2023/11/14 22:13:20 ERROR plain error=short cpu=3 value=\"\" \"k=v\"=\"a\\\"b\"\n");
}

TEST_F(DefaultLoggerTest, DropsDebug) {
  Default().Debug("never shown", {{"path", "/proc/stat"}});
  EXPECT_TRUE(lines_.empty());
  // Shows that the sink does receive lines, so the empty result above comes from the level.
  Default().Info("shown");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "2023/11/14 22:13:20 INFO shown\n");
}

TEST_F(DefaultLoggerTest, QuotesInvalidUTF8AndControls) {
  Default().Error("m", {{"a", "\xff"}, {"b", "tab\there"}, {"c", "caf\xc3\xa9"}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "2023/11/14 22:13:20 ERROR m a=\"\\xff\" b=\"tab\\there\" c=caf\xc3\xa9\n");
}

}  // namespace
}  // namespace korvane::logging
