// Helpers of the binary tests: scratch folders, file contents, and a running
// build/korvane with a configuration of its own. Every wait is bounded; every
// process started here is ended here by its PID.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/child_process.h"
#include "helpers/ports.h"
#include "http/test_client.h"

namespace korvane::testing {

inline std::string MakeTempDir() {
  std::string tmpl = ::testing::TempDir() + "korvane-it-XXXXXX";
  char* dir = mkdtemp(tmpl.data());
  return dir ? std::string(dir) : std::string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether every text occurs in order.
inline ::testing::AssertionResult InOrder(const std::string& haystack,
                                          const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    size_t found = haystack.find(t, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in order) " << t << " in:\n" << haystack;
    }
    at = found + t.size();
  }
  return ::testing::AssertionSuccess();
}

// Whether the program runs under a sanitizer, whose allocator and shadow
// memory make resident-memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Environment entries for a child that must end promptly with a thread
// asleep in a killable wait (a statfs on a hung FUSE mount). The leak check
// of AddressSanitizer first stops every thread with ptrace, and such a thread
// never stops: the exit would hang until the mount answers. ThreadSanitizer
// sleeps a second before exiting to catch late races, which would make every
// exit look slow. Without a sanitizer the entries are inert.
inline std::vector<std::string> QuickExitUnderSanitizers() {
  std::vector<std::string> env;
  for (const auto& [name, option] :
       {std::pair<const char*, const char*>{"ASAN_OPTIONS", "detect_leaks=0"},
        {"TSAN_OPTIONS", "atexit_sleep_ms=0"}}) {
    const char* now = std::getenv(name);
    env.push_back(std::string(name) + "=" +
                  (now != nullptr && *now != '\0' ? now + std::string(":") : "") + option);
  }
  return env;
}

inline const std::string kBinary = std::string(KORVANE_BINARY_DIR) + "/korvane";
// The command-line flags that switch on the collectors off by default.
inline const std::vector<std::string> kCollectorsOffByDefault = {
    "--collector.diskstats", "--collector.filesystem", "--collector.netdev", "--collector.netclass",
    "--collector.pressure",  "--collector.hwmon",      "--collector.scrape", "--collector.process"};
inline const std::string kVersion =
    std::string(KORVANE_VERSION).empty() ? "1.0.0" : KORVANE_VERSION;

// A running korvane. It is given a configuration file with a free loopback
// port and a log file in a temporary folder; the address it really listens
// on is read from its "Listening and serving" line, so the tests hold
// whether or not it reads that file.
class Service {
 public:
  // extra_yaml is appended to the configuration file; extra_args follow
  // "-c <file>" on the command line. A launcher, when given, comes first on
  // the command line and must exec the program with the arguments after it.
  // env holds "NAME=value" entries set in the child.
  explicit Service(const std::string& extra_yaml = "",
                   const std::vector<std::string>& extra_args = {},
                   const std::vector<std::string>& launcher = {},
                   const std::vector<std::string>& env = {})
      : dir_(MakeTempDir()), port_(FreePort()) {
    std::ofstream(dir_ + "/korvane.yaml")
        << "log:\n  level: debug\n  log_path: " << dir_
        << "/korvane.log\naddress: 127.0.0.1\nport: " << port_ << "\n"
        << extra_yaml;
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {kBinary, "-c", dir_ + "/korvane.yaml"});
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    child_ = std::make_unique<Child>(argv, Gone::None, env);
  }
  ~Service() {
    child_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Waits for the listening line; empty when it did not come.
  std::string WaitAddress() {
    if (!child_->WaitStdout("]\n", std::chrono::seconds(10))) return {};
    std::string out = child_->Stdout();
    // "[http://host:port]", or "[https://...]" with TLS.
    size_t b = out.find("[http"), e = out.find("]\n");
    size_t s = b == std::string::npos ? b : out.find("://", b);
    if (s == std::string::npos || e == std::string::npos || e < s) return {};
    return out.substr(s + 3, e - s - 3);
  }

  // Waits until the service answers its health check on its port.
  uint16_t WaitServing() {
    std::string addr = WaitAddress();
    if (addr.empty()) return 0;
    auto port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    for (int i = 0; i < 250; ++i) {
      if (http::testing::Fetch(port, "GET", "/healthz").status == 200) return port;
      if (child_->Exited()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // The default port taken by someone else: nothing to test here.
  bool DefaultPortTaken() {
    return child_->Wait(std::chrono::seconds(0)).has_value() &&
           child_->Stderr().find(":9120: bind: address already in use") != std::string::npos;
  }

  // The service log: standard error, then the log file once there is one.
  std::string Log() { return child_->Stderr() + ReadFile(dir_ + "/korvane.log"); }

  Child& child() { return *child_; }
  uint16_t config_port() const { return port_; }
  // The scratch folder that holds the configuration and the log file.
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  uint16_t port_;
  std::unique_ptr<Child> child_;
};

#define START_SERVING(service, port)                                              \
  uint16_t port = (service).WaitServing();                                        \
  if (port == 0 && (service).DefaultPortTaken()) GTEST_SKIP() << "9120 is taken"; \
  ASSERT_NE(port, 0) << (service).child().Stderr()

}  // namespace korvane::testing
