// build/korvane through the ends of its life that its surroundings can spoil:
// readers of its output that go away, a kernel read that never returns during
// the stop, and a port left to the system to choose. Every socket is on
// loopback; every wait is bounded; every process started here is ended here
// by its PID.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "binary_util.h"
#include "http/test_client.h"

namespace korvane {
namespace {

using http::testing::Fetch;
using testing::Child;
using testing::FreePort;
using testing::Gone;
using ::testing::HasSubstr;
using testing::InOrder;
using testing::kBinary;
using testing::MakeTempDir;
using testing::ReadFile;

bool CanUnshareMounts() { return geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0; }

// The argv that runs korvane with `mounts` (shell commands) done first in a
// private mount namespace of its own, so that kernel files can be swapped
// for fixtures without touching the host.
std::vector<std::string> InMountNamespace(const std::string& mounts,
                                          const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{"/usr/bin/unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   mounts + " && exec \"$0\" \"$@\""};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// A scratch folder with a configuration file for 127.0.0.1:<port>, logging
// at debug level into a file in the folder, or into a path that cannot be
// opened (under a regular file, which stops root too).
class Scratch {
 public:
  explicit Scratch(uint16_t port, bool log_file_unusable = false) : dir_(MakeTempDir()) {
    log_ = dir_ + "/korvane.log";
    if (log_file_unusable) {
      std::ofstream(dir_ + "/not-a-folder") << "a file\n";
      log_ = dir_ + "/not-a-folder/korvane.log";
    }
    std::ofstream(config()) << "log:\n  level: debug\n  log_path: " << log_
                            << "\naddress: 127.0.0.1\nport: " << port << "\n";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string config() const { return dir_ + "/korvane.yaml"; }
  std::string Log() const { return ReadFile(log_); }
  std::vector<std::string> Argv() const { return {kBinary, "-c", config()}; }

 private:
  std::string dir_;
  std::string log_;
};

// Waits until korvane answers its health check on port.
bool WaitHealthy(Child& child, uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    if (Fetch(port, "GET", "/healthz").status == 200) return true;
    if (child.Exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Standard output or error whose reader has gone: each line written there is
// lost, and nothing else. Every service log line goes to standard error when
// the log file cannot be opened (as "Failed to write to log, ..."); as root,
// an empty /proc/loadavg also makes every scrape write a collector error line
// there.
TEST(LifecycleBinaryTest, OutputWhoseReaderHasGoneCostsOnlyItsLines) {
  struct Case {
    const char* name;
    Gone gone;
    bool log_file_unusable;
  };
  const bool provoke_collector_errors = CanUnshareMounts();
  for (const Case& c :
       {Case{"standard error gone", Gone::Stderr, true},
        Case{"standard output gone", Gone::Stdout, false}, Case{"both gone", Gone::Both, true}}) {
    SCOPED_TRACE(c.name);
    uint16_t port = FreePort();
    Scratch scratch(port, c.log_file_unusable);
    std::vector<std::string> argv = scratch.Argv();
    if (provoke_collector_errors)
      argv = InMountNamespace("mount --bind /dev/null /proc/loadavg", argv);
    Child k(argv, c.gone);
    ASSERT_TRUE(WaitHealthy(k, port)) << k.Stderr();
    for (int i = 0; i < 3; ++i) {
      http::testing::Reply r = Fetch(port, "GET", "/metrics");
      EXPECT_EQ(r.status, 200);
      EXPECT_THAT(r.body, HasSubstr("node_vmstat_"));
    }
    EXPECT_EQ(Fetch(port, "GET", "/healthz").status, 200);  // still there after the error lines
    k.Signal(SIGTERM);
    ASSERT_EQ(k.Wait(std::chrono::seconds(10)), 0) << k.Stderr();
    if (c.gone == Gone::Stderr) {
      std::string out = k.Stdout();
      EXPECT_TRUE(out.ends_with("]\nShutting down server...")) << out;
    }
    if (c.gone == Gone::Stdout) {
      EXPECT_TRUE(InOrder(scratch.Log(), {"service received signal: terminated", "Stopping Server",
                                          "Shutting down server...", "Server gracefully stopped",
                                          "Exit exporter server completed"}));
      // The provocation reached standard error (readable in this row).
      if (provoke_collector_errors) {
        EXPECT_THAT(k.Stderr(), HasSubstr("Error getting load average"));
      }
    }
  }
}

// A kernel read that never returns, as a hung driver gives: a named pipe
// over /proc/vmstat that a writer of ours holds open without writing. The
// stop gives up on the stuck scrape at its deadline, and the process ends
// with its status rather than wait for the worker.
TEST(LifecycleBinaryTest, StopEndsTheProcessWhileAScrapeIsStuckInAKernelRead) {
  if (!CanUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private mount namespace";
  uint16_t port = FreePort();
  Scratch scratch(port);
  const std::string fifo = scratch.dir() + "/vmstat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Child k(InMountNamespace("mount --bind '" + fifo + "' /proc/vmstat", scratch.Argv()));
  ASSERT_TRUE(WaitHealthy(k, port)) << k.Stderr();

  http::testing::Connection scrape(port);
  ASSERT_TRUE(scrape.connected());
  ASSERT_TRUE(scrape.Write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // A writer can open the pipe once a reader has: then the gather is in the
  // read, which stays blocked for as long as this writer is open.
  int writer = -1;
  for (int i = 0; i < 500 && writer < 0; ++i) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(writer, 0) << "the scrape never opened /proc/vmstat";
  EXPECT_EQ(Fetch(port, "GET", "/healthz").status, 200);  // the I/O thread is free

  k.Signal(SIGTERM);
  std::optional<int> status = k.Wait(std::chrono::seconds(10));
  close(writer);
  ASSERT_EQ(status, 0) << "still running after SIGTERM";
  EXPECT_TRUE(InOrder(scratch.Log(), {"service received signal: terminated", "Stopping Server",
                                      "Shutting down server...", "Server shutdown timed out",
                                      "Exit exporter server completed"}));
  EXPECT_TRUE(k.Stdout().ends_with("]\nShutting down server...")) << k.Stdout();
}

// Port 0: the system chooses, and one extra log line says what it chose.
TEST(LifecycleBinaryTest, PortZeroLogsTheBoundPortAndServesThere) {
  Scratch scratch(0);
  Child k(scratch.Argv());
  const std::regex bound_line(R"(Server is listening on 127\.0\.0\.1:(\d+)\n)");
  std::smatch m;
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = scratch.Log();
    if (std::regex_search(log, m, bound_line) || k.Exited()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(m.empty()) << log << k.Stderr();
  const int port = std::stoi(m[1].str());
  ASSERT_GT(port, 0);
  ASSERT_LE(port, 65535);
  http::testing::Reply r = Fetch(static_cast<uint16_t>(port), "GET", "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("node_load1 "));
  // The specified lines stay as they were: the configured address.
  EXPECT_EQ(k.Stdout(), "Listening and serving korvane on [http://127.0.0.1:0]\n");
  EXPECT_TRUE(InOrder(scratch.Log(), {"Server is running on 127.0.0.1:0", m[0].str()}));
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(std::chrono::seconds(10)), 0) << k.Stderr();
}

}  // namespace
}  // namespace korvane
