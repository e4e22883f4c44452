// build/korvane started with 1,024 descriptors against a few thousand idle
// and half-sent connections, with the connection cap set low, derived, and
// set above what the descriptors allow. Every wait is bounded, every
// connection opened here is closed here, and the process is ended by its
// PID.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "binary_util.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using testing::InOrder;
using testing::Service;

// Clients that hold connections open: every third sends half a request,
// the others nothing.
constexpr int kIdleClients = 3000;
// A scrape not answered within this is a scrape locked out.
constexpr auto kScrapeTimeout = std::chrono::seconds(5);

// A loopback connection made by hand, closed when it goes.
class Socket {
 public:
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connect that the listener's queue cannot take gives up rather than
    // wait for ever.
    timeval limit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes, or what came before the
  // deadline.
  std::string ReadAll(std::chrono::steady_clock::time_point deadline) {
    std::string out;
    char buf[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return out;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A scrape as Prometheus makes it, but HTTP/1.0 so that the close ends the
// answer; the whole answer, or what came within the time a scraper waits.
std::string Scrape(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kScrapeTimeout;
  Socket s(port);
  if (!s.connected() || !s.Send("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return {};
  return s.ReadAll(deadline);
}

// Room for the clients in this process; false when the hard limit has none.
bool RaiseOpenFileLimit(rlim_t need) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= need) return true;
  if (rl.rlim_max < need) return false;
  rl.rlim_cur = need;
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

TEST(ConnectionsBinaryTest, IdleAndHalfSentClientsLockNoScrapeOut) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  ASSERT_TRUE(RaiseOpenFileLimit(kIdleClients + 256)) << "the hard open-file limit is too low";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string log;  // what shows the path taken
  };
  const Case cases[] = {
      {"a small cap", {"--web.max-connections=200"}, "at the cap of 200 open connections"},
      // 1,024 less the kept kernel files' quarter and the service's reserve.
      {"the derived cap", {}, "at the cap of 704 open connections"},
      {"a cap beyond the descriptors",
       {"--web.max-connections=100000"},
       "http: out of descriptors with "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service s("", c.args, {"/usr/bin/prlimit", "--nofile=1024:1024"});
    START_SERVING(s, port);
    std::vector<Socket> idle;
    idle.reserve(kIdleClients);
    for (int i = 0; i < kIdleClients; ++i) {
      idle.emplace_back(port);
      ASSERT_TRUE(idle.back().connected()) << i;
      if (i % 3 == 0) {
        ASSERT_TRUE(idle.back().Send("GET /metrics HTTP/1.1\r\nHost: 12")) << i;
      }
    }
    const std::string answer = Scrape(port);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\nnode_load1 "), std::string::npos) << answer.substr(0, 200);
    EXPECT_THAT(s.Log(), HasSubstr(c.log));

    // The stop, with the clients still there.
    s.child().Signal(SIGTERM);
    EXPECT_EQ(s.child().Wait(std::chrono::seconds(5)), 0) << s.child().Stderr();
    EXPECT_TRUE(InOrder(s.Log(), {"Stopping Server", "Server gracefully stopped",
                                  "Exit exporter server completed"}));
  }
}

}  // namespace
}  // namespace korvane
