// The connection limits as written in the settings, and the cap derived from
// the open-file limit. What the server does with them is in server_test.cc.
#include "http/limits.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The written text and the parsed value stand side by side in each row, so the units are checked
// against chrono's own arithmetic.
TEST(ParseConnectionLimitsTest, ReadsDurationsAndACount) {
  struct Case {
    WrittenLimits written;
    std::chrono::nanoseconds header, idle, write;
    size_t max;
  };
  for (const Case& c : {
           // The first row spells out the defaults; its count of 0 must come back as 0, because
           // deriving a cap is left to ConnectionCap. In the next, "1h30m" is 60 + 30 = 90 minutes
           // and "2m30s" is 120 + 30 = 150 seconds. The last holds the smallest values above zero.
           Case{{"10s", "5m", "1m", "0"}, seconds(10), minutes(5), minutes(1), 0},
           Case{{"250ms", "1h30m", "2m30s", "500"},
                milliseconds(250),
                minutes(90),
                seconds(150),
                500},
           Case{{"1ns", "1ns", "1ns", "1"},
                std::chrono::nanoseconds(1),
                std::chrono::nanoseconds(1),
                std::chrono::nanoseconds(1),
                1},
       }) {
    SCOPED_TRACE(std::string(c.written.ReadHeaderTimeout) + " " +
                 std::string(c.written.IdleTimeout) + " " + std::string(c.written.WriteTimeout) +
                 " " + std::string(c.written.MaxConnections));
    // Passes 7 because the field defaults to 0: a parser that forgot to store the argument would
    // fail the last check.
    Result<ConnectionLimits> got = ParseConnectionLimits(c.written, 7);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->ReadHeaderTimeout, c.header);
    EXPECT_EQ(got->IdleTimeout, c.idle);
    EXPECT_EQ(got->WriteTimeout, c.write);
    EXPECT_EQ(got->MaxConnections, c.max);
    EXPECT_EQ(got->KernelFileDescriptors, 7u);
  }
}

// Each row spoils one setting and keeps the other three valid. The parser returns at its first
// error, so a second bad value would hide behind the first.
TEST(ParseConnectionLimitsTest, RefusesWhatIsNotALimit) {
  constexpr std::string_view kCount =
      ": it must be 0 (derived from the open-file limit) or a positive whole number";
  struct Case {
    WrittenLimits written;
    std::string error;
  };
  for (const Case& c : {
           // Zero and negative durations parse and are then refused by the sign check, while "300"
           // and "soon" fail in the duration parser, whose own message follows the prefix. The
           // twenty nines exceed the 64-bit maximum of about 1.8e19, so that row covers overflow.
           Case{{"0s", "5m", "1m", "0"},
                "invalid readHeaderTimeout (--web.read-header-timeout) \"0s\": it must be longer "
                "than zero"},
           Case{{"10s", "-1m", "1m", "0"},
                "invalid idleTimeout (--web.idle-timeout) \"-1m\": it must be longer than zero"},
           Case{{"10s", "300", "1m", "0"},
                "invalid idleTimeout (--web.idle-timeout) \"300\": time: missing unit in "
                "duration \"300\""},
           Case{{"soon", "5m", "1m", "0"},
                "invalid readHeaderTimeout (--web.read-header-timeout) \"soon\": time: invalid "
                "duration \"soon\""},
           Case{{"10s", "", "1m", "0"},
                "invalid idleTimeout (--web.idle-timeout) \"\": time: invalid duration \"\""},
           Case{{"10s", "5m", "0s", "0"},
                "invalid writeTimeout (--web.write-timeout) \"0s\": it must be longer than zero"},
           Case{{"10s", "5m", "1", "0"},
                "invalid writeTimeout (--web.write-timeout) \"1\": time: missing unit in "
                "duration \"1\""},
           Case{{"10s", "5m", "1m", "-1"},
                "invalid maxConnections (--web.max-connections) \"-1\"" + std::string(kCount)},
           Case{{"10s", "5m", "1m", "1e3"},
                "invalid maxConnections (--web.max-connections) \"1e3\"" + std::string(kCount)},
           Case{{"10s", "5m", "1m", ""},
                "invalid maxConnections (--web.max-connections) \"\"" + std::string(kCount)},
           Case{{"10s", "5m", "1m", "99999999999999999999"},
                "invalid maxConnections (--web.max-connections) \"99999999999999999999\"" +
                    std::string(kCount)},
       }) {
    SCOPED_TRACE(c.error);
    Result<ConnectionLimits> got = ParseConnectionLimits(c.written, 0);
    ASSERT_FALSE(got);
    // Compares the whole message, so rewording an error in the parser means changing these rows
    // too.
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(ConnectionCapTest, LeavesKernelFilesAndTheServiceTheirShare) {
  constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t open_files;
    size_t kernel_files;
    size_t want;
  };
  for (const Case& c : {
           // The reserve is written as 64 and not as the constant, so changing
           // kReservedDescriptors shows up here. The first row wants 3008. With 100 and 25 only 11
           // are left, which is raised to 16; with 10 and 2 the subtraction must not wrap round to
           // a huge number.
           Case{4096, 1024, 4096 - 1024 - 64},
           Case{1024, 256, 1024 - 256 - 64},
           Case{1024, 0, 1024 - 64},
           Case{100, 25, 16},          // less than the floor left: the floor
           Case{10, 2, 16},            // nothing left at all
           Case{kUnlimited, 0, 4096},  // the ceiling
           Case{1 << 20, 1 << 18, 4096},
       }) {
    SCOPED_TRACE(std::to_string(c.open_files) + " " + std::to_string(c.kernel_files));
    EXPECT_EQ(ConnectionCapFor(c.open_files, c.kernel_files), c.want);
  }
}

}  // namespace
}  // namespace korvane::http
