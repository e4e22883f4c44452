// http::Server: an HTTP/1.1 server over one listening socket. One I/O thread
// runs a coroutine per connection (keep-alive, every method, HEAD like GET
// without a body); routes marked blocking run on the process's worker pool
// (base/worker_pool.h) so that file reads and encoding never hold the I/O
// thread. Shutdown closes the listener at
// once, lets requests in progress finish and closes idle connections.
// A blocking request whose client has hung up before a pool thread takes it
// up is dropped unanswered: nobody is left to read what it would cost.
// Listen, Serve and Shutdown may be called from different threads; the
// Router must be complete before Serve and must outlive the server.
// With TLS every connection starts with a handshake; one that fails (a
// plain-HTTP client, a scanner, a refused client certificate) closes the
// connection and is logged at debug level only. ConnectionLimits bound how
// long a client may keep the server waiting and how many connections are
// open at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "http/limits.h"
#include "http/router.h"

namespace boost::asio::ssl {
class context;
}

namespace korvane::http {

// Size limits of our own; the time limits are ConnectionLimits.
inline constexpr size_t kMaxHeaderBytes = 1024 * 1024;
// Request bodies are read and dropped up to this size; a larger one is left
// unread and its connection closed after the response.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

enum class ShutdownOutcome { Completed, TimedOut, Failed };

struct ShutdownResult {
  ShutdownOutcome outcome = ShutdownOutcome::Completed;
  Error error;  // for Failed
};

// Checks the credentials of every request before routing, the request
// steps or any handler see it. Shared by every connection.
class Gate {
 public:
  virtual ~Gate() = default;
  enum class Verdict { Allow, Deny, Undecided };
  // On the I/O thread, so it must be cheap: Undecided sends the request to
  // Check.
  virtual Verdict Quick(const HttpRequest& request) const = 0;
  // The full check; runs on a thread of its own, never the I/O thread.
  virtual bool Check(const HttpRequest& request) = 0;
  // The answer to a refused request.
  virtual Response Refusal() const = 0;
};

// What a server adds to plain HTTP; each part is optional.
struct Security {
  // The TLS context for each new connection; empty: plain HTTP.
  std::function<std::shared_ptr<boost::asio::ssl::context>()> tls;
  std::shared_ptr<Gate> gate;
  // Added to every answer that does not set the header itself.
  HeaderList headers;
};

class Server {
 public:
  // addr is "host:port"; an IPv6 host needs its brackets, an empty host
  // listens on every interface.
  Server(std::string addr, std::shared_ptr<const Router> mux, Security security = {},
         ConnectionLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Addr() const;

  // Opens, binds and listens. Fails with "listen tcp <addr>: <reason>".
  Status Listen();
  // The port bound by Listen (the chosen one when the address asked for 0).
  uint16_t Port() const;
  // The address bound by Listen as "host:port" (an IPv6 host in brackets);
  // empty before a successful Listen.
  std::string BoundAddress() const;
  // Waits until Listen has succeeded or failed; the port, or 0 on failure or
  // when the wait ran out.
  uint16_t WaitListening(std::chrono::milliseconds timeout) const;

  // Serves until Shutdown (success) or until accepting fails for good (the
  // error). Requires a successful Listen.
  Status Serve();
  // Serve without the wait: starts serving and returns at once. on_end runs
  // on the I/O thread with what Serve would have returned; it does not run
  // when Start fails or when Shutdown came before Start.
  Status Start(std::function<void(Status)> on_end);
  // While serving, on_readable runs on the I/O thread each time fd has data
  // to read; it must read it, or it runs again at once. The descriptor stays
  // the caller's and must stay open until the server is destroyed. Call
  // before Serve or Start.
  void Watch(int fd, std::function<void()> on_readable);
  // on_listening, when given, runs once Listen has succeeded, before serving.
  Status ListenAndServe(const std::function<void()>& on_listening = nullptr);

  // Stops accepting at once, closes idle connections and waits until the
  // connections in progress have ended or the timeout has passed. Requests
  // still running after a timeout carry on until the server is destroyed.
  ShutdownResult Shutdown(std::chrono::steady_clock::duration timeout);

 private:
  // Start's work: whether serving began (false when Shutdown came first).
  Result<bool> start(std::function<void(Status)> on_end);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::http
