// build/korvane reads its kept kernel files in one io_uring submission per
// scrape; where a seccomp filter refuses io_uring_setup (with EPERM or
// ENOSYS, as container runtimes do) or the switch is off, it reads them with
// pread. Each case scrapes a few times (the batch starts from the second
// scrape) and must send the same families and series as a service with
// io_uring, and its start's log line must name the reader and why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

using http::testing::Fetch;
using testing::Service;

// The series of a text body: each sample line without its value.
std::set<std::string> Series(const std::string& body) {
  std::set<std::string> out;
  std::string_view rest = body;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    out.emplace(line.substr(0, line.rfind(' ')));
  }
  return out;
}

// The series of the last of three scrapes, or empty with a failure.
std::set<std::string> ScrapeThrice(uint16_t port) {
  std::string body;
  for (int i = 0; i < 3; ++i) {
    const http::testing::Reply r = Fetch(port, "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    body = r.body;
  }
  return Series(body);
}

const std::string kReader = "Kernel files are read with ";

TEST(IoUringTest, RefusedOrSwitchedOffFallsBackToPreadWithTheSameSeries) {
  Service with;
  START_SERVING(with, with_port);
  const std::set<std::string> want = ScrapeThrice(with_port);
  ASSERT_FALSE(want.empty());
  const std::string with_log = with.Log();
  ASSERT_THAT(with_log, ::testing::HasSubstr(kReader)) << with_log;
  if (with_log.find(kReader + "io_uring") == std::string::npos) {
    GTEST_SKIP() << "io_uring is refused here already: " << with_log;
  }

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> launcher;
    std::string line;
  };
  const Case cases[] = {
      {{}, {REFUSE_IO_URING, "EPERM"}, "pread: io_uring_setup: operation not permitted"},
      {{}, {REFUSE_IO_URING, "ENOSYS"}, "pread: io_uring_setup: function not implemented"},
      {{"--no-read.io-uring"}, {}, "pread (ioUring is off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.launcher) + ::testing::PrintToString(c.args));
    Service without("", c.args, c.launcher);
    START_SERVING(without, port);
    EXPECT_EQ(ScrapeThrice(port), want);
    EXPECT_THAT(without.Log(), ::testing::HasSubstr(kReader + c.line));
  }
}

}  // namespace
}  // namespace korvane
