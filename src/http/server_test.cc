// The HTTP server on a live loopback socket: routing through real requests,
// HEAD and keep-alive, streamed bodies, bad input, and shutdown.
#include "http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/worker_pool.h"
#include "http/test_client.h"

namespace korvane::http {
namespace {

using testing::ClosedByServer;
using testing::Fetch;

// Blocking handlers that run at once; more wait for a free worker.
const int kWorkers = static_cast<int>(SharedWorkers().size());
using ::testing::HasSubstr;
using testing::RawExchange;
using testing::Reply;
using ::testing::StartsWith;

// A one-shot gate that a blocking handler waits on.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// Streams `chunks` pieces of 32 KiB, each filled with the letter of its
// index; counts the pieces asked for and notes its own end.
struct StreamStats {
  std::atomic<int> pieces{0};
  std::atomic<bool> destroyed{false};
};
class LetterStream : public BodyStream {
 public:
  LetterStream(int chunks, StreamStats* stats) : chunks_(chunks), stats_(stats) {}
  ~LetterStream() override { stats_->destroyed = true; }
  Result<bool> Next(std::string& out) override {
    int i = next_++;
    ++stats_->pieces;
    out.append(32 * 1024, static_cast<char>('a' + i % 26));
    return i + 1 < chunks_;
  }

 private:
  int chunks_;
  int next_ = 0;
  StreamStats* stats_;
};

std::string Letters(int chunks) {
  std::string s;
  for (int i = 0; i < chunks; ++i) s.append(32 * 1024, static_cast<char>('a' + i % 26));
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mux = std::make_shared<Router>();
    mux->Handle("/", Route{[](const HttpRequest& r) {
                  if (r.path != "/") return NotFound();
                  Response res;
                  res.body = "root";
                  return res;
                }});
    mux->Handle("/echo", Route{[](const HttpRequest& r) {
                  Response res;
                  res.SetHeader("Content-Type", "text/plain");
                  res.body = r.method + " " + r.path + " ?" + r.query;
                  return res;
                }});
    mux->Handle("/tree/", Route{[](const HttpRequest& r) {
                  Response res;
                  res.body = "tree " + r.path;
                  return res;
                }});
    // "/stream?N" and "/whole?N": N pieces of Letters, streamed or whole.
    mux->Handle("/stream", Route{[this](const HttpRequest& r) {
                                   Response res;
                                   res.SetHeader("Content-Type", "application/octet-stream");
                                   res.stream = std::make_unique<LetterStream>(
                                       r.query.empty() ? chunks_ : std::stoi(r.query), &stats_);
                                   return res;
                                 },
                                 nullptr, true});
    mux->Handle("/whole", Route{[](const HttpRequest& r) {
                                  Response res;
                                  res.body = Letters(std::stoi(r.query));
                                  return res;
                                },
                                nullptr, true});
    mux->Handle("/slow", Route{[this](const HttpRequest&) {
                                 ++slow_started_;
                                 gate_.Wait();
                                 Response res;
                                 res.body = "slow done";
                                 return res;
                               },
                               nullptr, true});
    mux_ = std::move(mux);
    Restart(ConnectionLimits{});
  }

  void TearDown() override {
    gate_.Open();
    Stop();
  }

  // A new server with these limits, on a new port, in place of the old one.
  void Restart(ConnectionLimits limits) {
    Stop();
    server_ = std::make_unique<Server>("127.0.0.1:0", mux_, Security{}, limits);
    ASSERT_TRUE(server_->Listen());
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
    served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void Stop() {
    if (server_ && served_.valid()) {
      (void)server_->Shutdown(std::chrono::seconds(2));
      Status st = served_.get();
      EXPECT_TRUE(st) << st.error().text();
    }
    server_.reset();
  }

  void WaitSlowStarted(int n) {
    for (int i = 0; i < 500 && slow_started_ < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(slow_started_, n);
  }

  int chunks_ = 5;
  StreamStats stats_;
  Gate gate_;
  std::atomic<int> slow_started_{0};
  std::shared_ptr<const Router> mux_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::future<Status> served_;
};

TEST_F(ServerTest, RoutesEveryMethodAndKeepsQueries) {
  struct Case {
    std::string method, target;
    int status;
    std::string body, location;
  };
  for (const Case& c : {
           Case{"GET", "/echo?a=1&b=2", 200, "GET /echo ?a=1&b=2", ""},
           Case{"POST", "/echo", 200, "POST /echo ?", ""},
           Case{"PURGE", "/echo", 200, "PURGE /echo ?", ""},
           Case{"DELETE", "/%65cho", 200, "DELETE /echo ?", ""},
           Case{"GET", "/tree/x/y", 200, "tree /tree/x/y", ""},
           Case{"GET", "/", 200, "root", ""},
           Case{"GET", "/?x", 200, "root", ""},
           Case{"GET", "/nothing", 404, "404 page not found\n", ""},
           Case{"GET", "/echo/", 404, "404 page not found\n", ""},
           Case{"GET", "//echo?q=1", 301, "<a href=\"/echo?q=1\">Moved Permanently</a>.\n\n",
                "/echo?q=1"},
           Case{"POST", "/a/../echo", 301, "", "/echo"},
           Case{"GET", "/tree?z", 301, "<a href=\"/tree/?z\">Moved Permanently</a>.\n\n",
                "/tree/?z"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = Fetch(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("location"), c.location);
  }
}

TEST_F(ServerTest, HeadGetsHeadersWithoutBody) {
  Reply head = Fetch(port_, "HEAD", "/echo?x");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), std::to_string(std::string("HEAD /echo ?x").size()));
  EXPECT_EQ(head.header("content-type"), "text/plain");

  Reply head_stream = Fetch(port_, "HEAD", "/stream");
  EXPECT_EQ(head_stream.status, 200);
  EXPECT_EQ(head_stream.body, "");
  EXPECT_EQ(head_stream.header("content-type"), "application/octet-stream");
}

TEST_F(ServerTest, KeepsConnectionsAliveAcrossRequests) {
  testing::Connection c(port_);
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.Send("GET", "/echo?1").body, "GET /echo ?1");
  EXPECT_EQ(c.Send("POST", "/echo?2", {}, std::string(1000, 'x')).body, "POST /echo ?2");
  EXPECT_TRUE(c.Send("GET", "/stream").body == Letters(chunks_));
  EXPECT_EQ(c.Send("HEAD", "/echo").status, 200);
  EXPECT_EQ(c.Send("GET", "/echo?3").body, "GET /echo ?3");
}

TEST_F(ServerTest, StreamsBodiesInChunks) {
  Reply r = Fetch(port_, "GET", "/stream");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(r.has("content-length"));
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.body == Letters(chunks_));  // not EQ: a mismatch would print megabytes

  // HTTP/1.0 has no chunks: the body runs until the server closes.
  testing::Connection c(port_);
  Reply old = c.Send("GET", "/stream", {{"Connection", "keep-alive"}}, "", 10);
  EXPECT_EQ(old.status, 200);
  EXPECT_FALSE(old.has("transfer-encoding"));
  EXPECT_TRUE(old.body == Letters(chunks_));
}

TEST_F(ServerTest, StopsStreamingWhenTheClientLeaves) {
  chunks_ = 100000;  // about 3 GiB: far more than any socket buffer takes
  {
    testing::Connection c(port_);
    std::string request = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c.Write(request));
    size_t got = 0;
    while (got < 100000) {
      const size_t n = c.ReadSome().size();
      ASSERT_NE(n, 0u);
      got += n;
    }
  }  // the client hangs up mid-body
  for (int i = 0; i < 500 && !stats_.destroyed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stats_.destroyed);
  EXPECT_LT(stats_.pieces, 1000);
  EXPECT_EQ(Fetch(port_, "GET", "/echo").status, 200);  // and the server serves on
}

TEST_F(ServerTest, BadInputGetsA4xxOrAClosedConnection) {
  struct Case {
    std::string name, bytes, want_prefix;
  };
  std::string huge_header =
      "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kMaxHeaderBytes + 10, 'a') +
      "\r\n\r\n";
  for (const Case& c : {
           Case{"garbage", "\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"space in method", "G T / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"asterisk target", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"header too large", huge_header, "HTTP/1.1 431 Request Header Fields Too Large"},
           Case{"cut off", "GET /echo HTTP/1.1\r\nHost", ""},
       }) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    std::string reply;
    if (c.name == "cut off") {
      // Half a request, then the client shuts its side: nothing to answer.
      testing::Connection conn(port_);
      ASSERT_TRUE(conn.Write(bytes));
      conn.ShutdownSend();
      reply = conn.ReadSome(256);
    } else {
      reply = RawExchange(port_, bytes);
    }
    EXPECT_THAT(reply, StartsWith(c.want_prefix));
    if (!c.want_prefix.empty()) {
      EXPECT_THAT(reply, HasSubstr("Connection: close"));
    }
  }
  EXPECT_EQ(Fetch(port_, "GET", "/echo").status, 200);
}

TEST_F(ServerTest, DropsRequestBodiesAndClosesAfterAnOversizedOne) {
  testing::Connection c(port_);
  // A body within the limit is read and dropped; the connection lives on.
  EXPECT_EQ(c.Send("POST", "/echo", {}, std::string(kMaxBodyBytes, 'b')).status, 200);
  EXPECT_EQ(c.Send("GET", "/echo?after").body, "GET /echo ?after");

  // Announcing a larger one: answered, then the connection closes unread.
  std::string req =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) +
      "\r\n\r\n" + std::string(100, 'x');
  std::string reply = RawExchange(port_, req);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(reply, HasSubstr("Connection: close"));
  EXPECT_THAT(reply, HasSubstr("POST /echo ?"));
}

TEST_F(ServerTest, SendsContinueToClientsThatWaitForIt) {
  testing::Connection c(port_);
  std::string head =
      "POST /echo?e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_TRUE(c.Write(head));
  EXPECT_THAT(c.ReadUntil("\r\n\r\n"), StartsWith("HTTP/1.1 100 Continue\r\n"));
  ASSERT_TRUE(c.Write("hello"));
  EXPECT_EQ(c.Read().body, "POST /echo ?e");
}

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndRefusesNewOnes) {
  testing::Connection idle(port_);
  ASSERT_EQ(idle.Send("GET", "/echo").status, 200);  // now idle in keep-alive
  ShutdownResult r = server_->Shutdown(std::chrono::seconds(1));
  EXPECT_EQ(r.outcome, ShutdownOutcome::Completed);
  Status served = served_.get();
  EXPECT_TRUE(served);
  // The idle connection was closed by the server.
  EXPECT_EQ(idle.ReadSome(1), "");
  EXPECT_TRUE(idle.eof());
  EXPECT_FALSE(testing::Connection(port_).connected());
  // A second stop finds nothing left to do.
  EXPECT_EQ(server_->Shutdown(std::chrono::seconds(1)).outcome, ShutdownOutcome::Completed);
}

TEST_F(ServerTest, ShutdownLetsRequestsInProgressFinish) {
  auto reply = std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); });
  WaitSlowStarted(1);
  auto stopped =
      std::async(std::launch::async, [this] { return server_->Shutdown(std::chrono::seconds(5)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate_.Open();
  EXPECT_EQ(stopped.get().outcome, ShutdownOutcome::Completed);
  Reply r = reply.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "slow done");
  EXPECT_EQ(r.header("connection"), "close");
}

TEST_F(ServerTest, ShutdownGivesUpAtTheDeadline) {
  auto reply = std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); });
  WaitSlowStarted(1);
  EXPECT_EQ(server_->Shutdown(std::chrono::milliseconds(200)).outcome, ShutdownOutcome::TimedOut);
  gate_.Open();
  EXPECT_EQ(reply.get().body, "slow done");  // it still ends while the server lives
}

// Whether the server has left the connection open, as far as shows now.
bool StillOpen(testing::Connection& c) {
  pollfd p{c.fd(), POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

void SendRaw(testing::Connection& c, const std::string& bytes) { ASSERT_TRUE(c.Write(bytes)); }

TEST_F(ServerTest, ClosesConnectionsThatDoNotSendTheirRequestInTime) {
  Restart({.ReadHeaderTimeout = std::chrono::milliseconds(200),
           .IdleTimeout = std::chrono::seconds(30)});
  for (const std::string sent : {
           "",
           "GET /ec",
           "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n",
           "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc",
       }) {
    SCOPED_TRACE(sent);
    testing::Connection c(port_);
    ASSERT_TRUE(c.connected());
    if (!sent.empty()) SendRaw(c, sent);
    EXPECT_TRUE(ClosedByServer(c));
  }
  // Between requests the idle limit applies, not the header limit.
  testing::Connection kept(port_);
  EXPECT_EQ(kept.Send("GET", "/echo?1").body, "GET /echo ?1");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(kept.Send("GET", "/echo?2").body, "GET /echo ?2");
}

TEST_F(ServerTest, ClosesKeptAliveConnectionsIdleTooLong) {
  Restart({.ReadHeaderTimeout = std::chrono::seconds(30),
           .IdleTimeout = std::chrono::milliseconds(200)});
  testing::Connection kept(port_);
  EXPECT_EQ(kept.Send("GET", "/echo").status, 200);
  EXPECT_TRUE(ClosedByServer(kept));
}

// A client that asks for a body far beyond what the kernel's buffers hold
// and then reads nothing: the server's write waits on it. Without a limit
// the connection stays busy for ever, and busy ones are never closed to
// make room, so enough such clients lock every scraper out.
TEST_F(ServerTest, ResetsAConnectionWhoseClientDoesNotTakeItsAnswerInTime) {
  Restart({.WriteTimeout = std::chrono::milliseconds(200)});
  const int pieces = 512;  // 16 MiB
  for (const std::string target : {"/whole?512", "/stream?512"}) {
    SCOPED_TRACE(target);
    testing::Connection stalled(port_, 4096);
    ASSERT_TRUE(stalled.connected());
    SendRaw(stalled, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Without reading: a mere close would leave the rest of the body, and
    // the server's end of the connection, waiting behind the shut window.
    // The bound only guards against a hang.
    pollfd p{stalled.fd(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    EXPECT_NE(p.revents & (POLLERR | POLLHUP), 0) << p.revents;
    // What had reached the client ends in the reset, well short of whole.
    EXPECT_LT(stalled.ReadToEnd(64 << 20).size(), Letters(pieces).size());
    EXPECT_FALSE(stalled.eof());
  }
  EXPECT_EQ(Fetch(port_, "GET", "/echo?after").body, "GET /echo ?after");
}

TEST_F(ServerTest, AWriteLimitSparesQuickAnswersAndTheTimeBeforeTheFirstByte) {
  // Room for a loaded machine (a sanitizer build beside others) to write
  // the quick answers; the slow gather outlasts it well.
  Restart({.WriteTimeout = std::chrono::milliseconds(500)});
  testing::Connection kept(port_);
  for (const std::string target : {"/whole?8", "/stream?8"}) {
    Reply r = kept.Send("GET", target);
    EXPECT_TRUE(r.complete) << target;
    EXPECT_TRUE(r.body == Letters(8)) << target;
  }
  // A gather longer than the limit, on the same kept connection: the limit
  // starts with the answer's first byte.
  auto slow = std::async(std::launch::async, [&kept] { return kept.Send("GET", "/slow"); });
  WaitSlowStarted(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  gate_.Open();
  EXPECT_EQ(slow.get().body, "slow done");
}

TEST_F(ServerTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
  Restart({.MaxConnections = 4});
  // Idle in this order: two between requests, one still sending its
  // headers, then one that has sent nothing; beside them a request in
  // progress.
  testing::Connection kept1(port_), kept2(port_);
  ASSERT_EQ(kept1.Send("GET", "/echo").status, 200);
  ASSERT_EQ(kept2.Send("GET", "/echo").status, 200);
  testing::Connection busy(port_);
  SendRaw(busy, "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  WaitSlowStarted(1);
  testing::Connection half(port_);
  SendRaw(half, "GET /echo HTTP/1.1\r\n");
  // The cap is reached: each newcomer closes the one idle the longest.
  testing::Connection silent(port_);
  EXPECT_TRUE(ClosedByServer(kept1));
  EXPECT_TRUE(StillOpen(kept2));
  testing::Connection newer1(port_);
  EXPECT_TRUE(ClosedByServer(kept2));
  EXPECT_TRUE(StillOpen(half));
  testing::Connection newer2(port_);
  EXPECT_TRUE(ClosedByServer(half));
  EXPECT_TRUE(StillOpen(silent));
  EXPECT_TRUE(StillOpen(busy));
  // The request in progress was never a candidate, and the newest are served.
  gate_.Open();
  EXPECT_EQ(busy.Read().body, "slow done");
  EXPECT_EQ(newer2.Send("GET", "/echo?new").body, "GET /echo ?new");
}

TEST_F(ServerTest, AtTheCapWithNothingIdleANewConnectionIsClosedAtOnce) {
  Restart({.MaxConnections = 2});
  std::vector<std::future<Reply>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); }));
  }
  WaitSlowStarted(2);
  testing::Connection late(port_);
  EXPECT_TRUE(ClosedByServer(late));
  gate_.Open();
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow done");
  EXPECT_EQ(Fetch(port_, "GET", "/echo").status, 200);
}

TEST_F(ServerTest, ShutdownClosesConnectionsStillSendingTheirHeaders) {
  testing::Connection half(port_);
  SendRaw(half, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(Fetch(port_, "GET", "/echo").status, 200);  // the server has read those bytes by now
  EXPECT_EQ(server_->Shutdown(std::chrono::seconds(1)).outcome, ShutdownOutcome::Completed);
  EXPECT_TRUE(ClosedByServer(half));
}

TEST_F(ServerTest, InlineRoutesAnswerWhileBlockingOnesRun) {
  std::vector<std::future<Reply>> slow;
  for (int i = 0; i < kWorkers + 1; ++i) {
    slow.push_back(std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); }));
  }
  WaitSlowStarted(kWorkers);  // the pool is full, one more waits for it
  EXPECT_EQ(Fetch(port_, "GET", "/echo").status, 200);
  gate_.Open();
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow done");
}

// Whether the server's side has acknowledged this socket's FIN, so that the
// server sees the client as gone from then on. Waits at most 5 s.
bool WaitFinAcknowledged(const testing::Connection& c) {
  for (int i = 0; i < 500; ++i) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(c.fd(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (info.tcpi_state == TCP_FIN_WAIT2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ServerTest, BlockingRequestWhoseClientLeftWhileQueuedIsDropped) {
  std::vector<std::future<Reply>> busy;
  for (int i = 0; i < kWorkers; ++i) {
    busy.push_back(std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); }));
  }
  WaitSlowStarted(kWorkers);  // every pool thread is held: new requests queue
  const std::string request = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  testing::Connection stays(port_), leaves(port_);
  ASSERT_TRUE(stays.Write(request));
  ASSERT_TRUE(leaves.Write(request));
  // A client leaving stops sending first; once the server's side has taken
  // note, the queued request finds its client gone whenever it comes up.
  leaves.ShutdownSend();
  ASSERT_TRUE(WaitFinAcknowledged(leaves));
  gate_.Open();

  Reply kept = stays.Read();
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, "slow done");
  EXPECT_EQ(leaves.ReadToEnd(), "");  // closed without a word
  for (auto& f : busy) EXPECT_EQ(f.get().body, "slow done");
  EXPECT_EQ(slow_started_, kWorkers + 1);  // the handler never ran for it
}

TEST(ServerListenTest, AShutdownBeforeServingMeansItNeverServes) {
  auto mux = std::make_shared<Router>();
  for (bool listened : {false, true}) {
    SCOPED_TRACE(listened ? "after Listen" : "before Listen");
    Server s("127.0.0.1:0", mux);
    uint16_t port = 0;
    if (listened) {
      ASSERT_TRUE(s.Listen());
      port = s.Port();
    }
    EXPECT_EQ(s.Shutdown(std::chrono::seconds(1)).outcome, ShutdownOutcome::Completed);
    EXPECT_EQ(s.Shutdown(std::chrono::seconds(1)).outcome, ShutdownOutcome::Completed);
    if (listened) {
      EXPECT_FALSE(testing::Connection(port).connected());  // the listener is shut
    }
    Status again = s.Listen();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "http: Server closed");
    // Both return at once, without an error: there is nothing to serve.
    EXPECT_TRUE(s.Serve());
    EXPECT_TRUE(s.ListenAndServe());
  }
}

TEST(ServerListenTest, ReportsAddressErrors) {
  auto mux = std::make_shared<Router>();
  Server holder("127.0.0.1:0", mux);
  ASSERT_TRUE(holder.Listen());
  std::string taken = "127.0.0.1:" + std::to_string(holder.Port());
  EXPECT_EQ(holder.BoundAddress(), taken);
  struct Case {
    std::string addr, error;
  };
  for (const Case& c : {
           Case{taken, "listen tcp " + taken + ": bind: address already in use"},
           Case{":::9120", "listen tcp :::9120: address :::9120: too many colons in address"},
           Case{"127.0.0.1:70000", "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
           Case{"127.0.0.1:-1", "listen tcp 127.0.0.1:-1: address -1: invalid port"},
           Case{"127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
       }) {
    SCOPED_TRACE(c.addr);
    Server s(c.addr, mux);
    Status st = s.Listen();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(s.WaitListening(std::chrono::milliseconds(10)), 0);
    EXPECT_EQ(s.BoundAddress(), "");
  }
  Server v6("[::1]:0", mux);
  if (Status st = v6.Listen(); st) {  // where IPv6 exists
    EXPECT_NE(v6.Port(), 0);
    EXPECT_EQ(v6.BoundAddress(), "[::1]:" + std::to_string(v6.Port()));
  }
}

}  // namespace
}  // namespace korvane::http

namespace korvane::http {
namespace {

// Lets through the requests whose X-Key header reads "good"; counts the
// full checks.
class KeyGate : public ::korvane::http::Gate {
 public:
  Verdict Quick(const HttpRequest& r) const override {
    auto key = r.Header("X-Key");
    if (!key) return Verdict::Deny;
    return *key == "cached" ? Verdict::Allow : Verdict::Undecided;
  }
  bool Check(const HttpRequest& r) override {
    ++checks;
    return r.Header("X-Key") == "good";
  }
  Response Refusal() const override {
    Response r = PlainError(401, "no\n");
    r.SetHeader("WWW-Authenticate", "Basic");
    return r;
  }
  std::atomic<int> checks{0};
};

TEST(SecureServerTest, TheGateComesBeforeRoutesStepsAndHandlersAndHeadersGoOnEveryAnswer) {
  std::atomic<int> handled{0}, stepped{0};
  std::vector<Step> steps{[&](Exchange&) { ++stepped; }};
  auto mux = std::make_shared<Router>();
  mux->Handle("/metrics", Route{[&](const HttpRequest&) {
                                  ++handled;
                                  Response r;
                                  r.SetHeader("X-Frame-Options",
                                              "sameorigin");  // the handler's own wins
                                  r.body = "ok";
                                  return r;
                                },
                                &steps, true});
  auto gate = std::make_shared<KeyGate>();
  Security security;
  security.gate = gate;
  security.headers = {{"Strict-Transport-Security", "max-age=1"}, {"X-Frame-Options", "deny"}};
  Server server("127.0.0.1:0", mux, security);
  ASSERT_TRUE(server.Listen());
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });

  struct Case {
    std::string path, key;
    int status, checks, handled;
  } cases[] = {
      {"/metrics", "", 401, 0, 0},     // refused without a full check
      {"/metrics", "bad", 401, 1, 0},  // refused after one
      {"/nowhere", "bad", 401, 2, 0},  // before routing's 404
      {"//metrics", "", 401, 2, 0},    // and before its redirects
      {"/metrics", "good", 200, 3, 1},   {"/metrics", "cached", 200, 3, 2},  // no full check
      {"/nowhere", "cached", 404, 3, 2},
  };
  for (const Case& c : cases) {
    HeaderList headers;
    if (!c.key.empty()) headers.emplace_back("X-Key", c.key);
    Reply r = Fetch(server.Port(), "GET", c.path, headers);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.key;
    EXPECT_EQ(gate->checks, c.checks) << c.path << " " << c.key;
    EXPECT_EQ(handled, c.handled) << c.path << " " << c.key;
    EXPECT_EQ(stepped, c.handled) << c.path << " " << c.key;
    EXPECT_EQ(r.header("strict-transport-security"), "max-age=1");
    EXPECT_EQ(r.header("www-authenticate"), c.status == 401 ? "Basic" : "");
    EXPECT_EQ(r.header("x-frame-options"), c.status == 200 ? "sameorigin" : "deny");
  }
  (void)server.Shutdown(std::chrono::seconds(2));
  EXPECT_TRUE(served.get());
}

}  // namespace
}  // namespace korvane::http
