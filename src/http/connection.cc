#include "http/connection.h"

#include <fmt/format.h>
#include <poll.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <tuple>

#include "base/number.h"
#include "base/quote.h"
#include "base/worker_pool.h"
#include "http/body_writer.h"
#include "http/listener.h"
#include "logging/logger.h"

namespace korvane::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Clock = std::chrono::steady_clock;

// How long a closing TLS connection waits for the peer's close_notify.
constexpr auto kTlsCloseWait = std::chrono::milliseconds(250);
// At the connection cap, the warning comes at most this often.
constexpr auto kCapWarningInterval = std::chrono::minutes(1);

// from + d, or the end of time when that lies beyond what a timer takes (a
// limit of a few centuries is a setting someone may well write).
Clock::time_point After(Clock::time_point from, std::chrono::nanoseconds d) {
  const auto step = std::chrono::duration_cast<Clock::duration>(d);
  return step >= Clock::time_point::max() - from ? Clock::time_point::max() : from + step;
}

// Closes a connection's socket when its deadline passes, which ends whatever
// operation waits on it then (a TLS layer may make little of a mere
// cancellation). One watcher per connection; moving the deadline allocates
// nothing, so bounding every wait costs a scrape next to nothing. I/O thread
// only.
class Deadline {
 public:
  explicit Deadline(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {
    asio::co_spawn(socket.get_executor(), watch(state_), asio::detached);
  }
  // From here on the watcher never touches the socket.
  ~Deadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // While the server waits for the client to send.
  void At(Clock::time_point t) { Set(t, false); }
  // While the server writes an answer: a passed deadline resets the
  // connection rather than closing it, so that the kernel drops what it
  // still holds for a client that does not read (an orderly close would
  // keep it, and the connection, for as long as the client's window stays
  // shut) and the client cannot take a cut body for a whole one.
  void AbortAt(Clock::time_point t) { Set(t, true); }
  // While the server itself works on a request.
  void Never() { At(Clock::time_point::max()); }
  // Whether it has passed and closed the socket.
  bool Passed() const { return state_->passed; }

 private:
  struct State {
    explicit State(tcp::socket& s)
        : timer(s.get_executor(), Clock::time_point::max()), socket(&s) {}
    asio::steady_timer timer;
    tcp::socket* socket;  // null once the connection has ended
    bool reset = false;
    bool passed = false;
  };

  void Set(Clock::time_point t, bool reset) {
    state_->reset = reset;
    state_->timer.expires_at(t);
  }

  // A moved deadline wakes the watcher early (the wait is cancelled), and a
  // wait that ended as the deadline moved is no expiry: only the time decides.
  static asio::awaitable<void> watch(std::shared_ptr<State> s) {
    while (s->socket != nullptr) {
      (void)co_await s->timer.async_wait(kToken);
      if (s->socket != nullptr && s->timer.expiry() <= Clock::now()) {
        s->passed = true;
        error_code ignored;
        if (s->reset) s->socket->set_option(tcp::socket::linger(true, 0), ignored);
        s->socket->close(ignored);
        co_return;
      }
    }
  }

  std::shared_ptr<State> state_;
};

// Whether the peer has hung up (or at least stopped sending, which an HTTP
// client does only as it leaves) or the connection has failed. Costs one
// system call and never waits.
bool ClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

HttpRequest ToHttpRequest(const bhttp::request<bhttp::string_body>& req, Target target) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.path = std::move(target.path);
  r.query = std::move(target.query);
  for (const auto& field : req) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return r;
}

}  // namespace

Connections::Connections(std::shared_ptr<const Router> mux, Security security,
                         ConnectionLimits limits, RunState& state)
    : mux_(std::move(mux)),
      security_(std::move(security)),
      limits_(limits),
      cap_(ConnectionCap(limits)),
      state_(state) {
  if (security_.gate) gate_pool_.emplace(1);
}

Connections::Registration::~Registration() {
  if (owner_ == nullptr) return;
  owner_->listOf(entry_->phase).erase(entry_);
  owner_->ended();
}

std::list<Connections::Conn>& Connections::listOf(Phase phase) {
  switch (phase) {
    case Phase::Idle:
      return idle_;
    case Phase::Busy:
      return busy_;
    case Phase::Closed:
      break;
  }
  return closed_;
}

void Connections::move(Entry conn, Phase to) {
  std::list<Conn>& into = listOf(to);
  into.splice(into.end(), listOf(conn->phase), conn);
  conn->phase = to;
}

void Connections::close(Entry conn) {
  // A connection whose coroutine has not run yet closes its socket itself
  // when it does, a moment later.
  if (conn->socket != nullptr) {
    error_code ignored;
    conn->socket->close(ignored);
  }
  move(conn, Phase::Closed);
}

bool Connections::closeOldestIdle() {
  if (idle_.empty()) return false;
  close(idle_.begin());
  return true;
}

bool Connections::OutOfDescriptors() {
  const size_t open = idle_.size() + busy_.size();
  // With few connections open, something else holds the descriptors for a
  // while (a gather opening files); the cap stays.
  if (open >= kReservedDescriptors + kMinConnections && open - kReservedDescriptors < cap_) {
    cap_ = open - kReservedDescriptors;
    LOG_WARN(
        "http: out of descriptors with {} connections open: at most {} from now on, so that "
        "kernel files and the log can still be opened",
        open, cap_);
  }
  bool closed = false;
  while (idle_.size() + busy_.size() >= cap_ && closeOldestIdle()) closed = true;
  return closed || closeOldestIdle();
}

void Connections::CloseIdle() {
  while (closeOldestIdle()) {
  }
  ended();
}

void Connections::atCap(bool closed_idle) {
  ++(closed_idle ? closed_idle_ : refused_);
  const Clock::time_point now = Clock::now();
  if (now < next_cap_warning_) return;
  LOG_WARN(
      "http: at the cap of {} open connections: {} idle closed, {} new refused (this line comes "
      "at most once a minute)",
      cap_, closed_idle_, refused_);
  closed_idle_ = refused_ = 0;
  next_cap_warning_ = now + kCapWarningInterval;
}

void Connections::Finish() {
  {
    MutexLock lock(tasks_mu_);
    tasks_cv_.Wait(tasks_mu_, [this]() REQUIRES(tasks_mu_) { return tasks_ == 0; });
  }
  if (gate_pool_) gate_pool_->join();
}

void Connections::ended() {
  if (idle_.empty() && busy_.empty() && closed_.empty() && state_.Stopping()) state_.Drained();
}

template <typename T>
asio::awaitable<T> Connections::onWorkers(std::function<T()> fn) {
  auto [e, result] = co_await asio::async_initiate<decltype(kToken), void(std::exception_ptr, T)>(
      [this, &fn](auto handler) {
        // The pool takes copyable tasks only; the handler can only be moved.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        {
          MutexLock lock(tasks_mu_);
          ++tasks_;
        }
        SharedWorkers().Post([this, shared, fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          T value{};
          try {
            value = fn();
          } catch (...) {
            error = std::current_exception();
          }
          {
            // The handler goes with the completion: once the count below
            // lets the server go, nothing on this thread may still hold it,
            // since its last owner's release posts to the I/O context.
            auto io = asio::get_associated_executor(*shared);
            asio::post(io, [shared = std::move(shared), error, value = std::move(value)]() mutable {
              (*shared)(error, std::move(value));
            });
          }
          MutexLock lock(tasks_mu_);
          if (--tasks_ == 0) tasks_cv_.SignalAll();
        });
      },
      kToken);
  if (e) std::rethrow_exception(e);
  co_return std::move(result);
}

asio::awaitable<bool> Connections::admit(const HttpRequest& request) {
  Gate* gate = security_.gate.get();
  if (gate == nullptr) co_return true;
  switch (gate->Quick(request)) {
    case Gate::Verdict::Allow:
      co_return true;
    case Gate::Verdict::Deny:
      co_return false;
    case Gate::Verdict::Undecided:
      break;
  }
  auto [e, allowed] = co_await asio::co_spawn(
      *gate_pool_, [gate, &request]() -> asio::awaitable<bool> { co_return gate->Check(request); },
      kToken);
  if (e) std::rethrow_exception(e);
  co_return allowed;
}

asio::awaitable<std::optional<Response>> Connections::dispatch(const HttpRequest& request,
                                                               int client_fd) {
  // Credentials come before everything else, routing's redirects and 404s
  // included: a refused client learns nothing about the paths.
  if (!co_await admit(request)) co_return security_.gate->Refusal();
  Router::Resolution resolution = mux_->Resolve(request);
  if (resolution.route == nullptr) co_return std::move(resolution.response);
  const Route& route = *resolution.route;
  Response stepped;
  if (route.steps != nullptr && RunSteps(*route.steps, request, stepped)) co_return stepped;
  if (!route.blocking) co_return route.handler(request);
  // Off the I/O thread; the connection waits without holding it. A request
  // may wait in the pool's queue behind slow ones (a gather stuck in a
  // kernel read); if its client has given up meanwhile, it is not run.
  std::optional<Response> response = co_await onWorkers<std::optional<Response>>(
      [&route, &request, client_fd]() -> std::optional<Response> {
        if (ClientGone(client_fd)) return std::nullopt;
        return route.handler(request);
      });
  if (!response) {
    LOG_DEBUG("http: {} {} dropped: the client had gone", request.method, Quote(request.path));
  }
  co_return std::move(response);
}

asio::awaitable<void> Connections::Serve(tcp::socket accepted) {
  if (idle_.size() + busy_.size() >= cap_) {
    const bool made_room = closeOldestIdle();
    atCap(made_room);
    if (!made_room) {
      // Every connection has a request in progress: this one waits for none.
      error_code ignored;
      accepted.close(ignored);
      return serve(std::move(accepted), std::nullopt);
    }
  }
  idle_.emplace_back();
  return serve(std::move(accepted), Registration(this, std::prev(idle_.end())));
}

asio::awaitable<void> Connections::serve(tcp::socket accepted,
                                         std::optional<Registration> registration) {
  if (!registration) co_return;
  const Entry self = registration->entry();
  const Clock::time_point opened = Clock::now();
  // The context of this moment: a certificate renewed on disk is served
  // from the next connection on.
  std::shared_ptr<ssl::context> context = security_.tls ? security_.tls() : nullptr;
  Stream stream = context ? Stream(std::move(accepted), *context) : Stream(std::move(accepted));
  tcp::socket& socket = stream.socket();
  error_code ignored;
  if (self->phase == Phase::Closed) {
    // Closed to make room for a newer connection before this coroutine ran.
    socket.close(ignored);
    co_return;
  }
  self->socket = &socket;
  Deadline deadline(socket);
  // Taken now: once a deadline has closed the socket, it no longer knows.
  const tcp::endpoint peer = socket.remote_endpoint(ignored);
  auto closed_after = [&peer](std::string_view what, std::chrono::nanoseconds limit) {
    LOG_DEBUG("http: connection from {} closed: {} within {}", FormatEndpoint(peer), what,
              FormatDuration(limit));
  };

  socket.set_option(tcp::no_delay(true), ignored);
  // The first request's headers are due within the limit from here.
  Clock::time_point headers_from = opened;
  if (ssl::stream<tcp::socket>* tls = stream.tls()) {
    // Counts as idle: a stop, or a newer connection at the cap, closes a
    // connection still shaking hands.
    deadline.At(After(opened, limits_.ReadHeaderTimeout));
    auto [ec] = co_await tls->async_handshake(ssl::stream_base::server, kToken);
    if (deadline.Passed()) {
      closed_after("no TLS handshake", limits_.ReadHeaderTimeout);
      co_return;
    }
    if (ec) {
      // Scanners and plain-HTTP clients end here; at debug level they cannot
      // fill the log.
      LOG_DEBUG("http: TLS handshake failed: {}", Reason(ec));
      socket.close(ignored);
      co_return;
    }
    headers_from = Clock::now();
  }
  beast::flat_buffer buffer;
  bool first = true;
  bool reusable = true;
  while (reusable) {
    if (self->phase == Phase::Closed) break;
    if (self->phase == Phase::Busy) move(self, Phase::Idle);
    if (state_.Stopping()) break;
    if (buffer.size() == 0) {
      // A new connection owes its first request at once; a kept-alive one
      // may wait for its next scrape.
      deadline.At(first ? After(headers_from, limits_.ReadHeaderTimeout)
                        : After(Clock::now(), limits_.IdleTimeout));
      error_code ec;
      if (stream.tls() == nullptr) {
        std::tie(ec) = co_await socket.async_wait(tcp::socket::wait_read, kToken);
      } else {
        // TLS may hold decrypted bytes the socket no longer shows, so wait by
        // reading.
        auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kToken);
        ec = read_ec;
        buffer.commit(n);
      }
      if (deadline.Passed()) {
        if (first) {
          closed_after("no request", limits_.ReadHeaderTimeout);
        } else {
          closed_after("no further request", limits_.IdleTimeout);
        }
        break;
      }
      if (ec || !socket.is_open()) break;
    }
    // A later request's headers are due within the limit of its first byte.
    if (!first) headers_from = Clock::now();
    first = false;

    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(boost::none);  // judged below, once the header is known
    deadline.At(After(headers_from, limits_.ReadHeaderTimeout));
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
    if (deadline.Passed()) {
      closed_after("request headers not complete", limits_.ReadHeaderTimeout);
      break;
    }
    if (!ec) {
      // Closed to make room as the last bytes of the headers came in.
      if (self->phase == Phase::Closed) break;
      move(self, Phase::Busy);
    }
    bool body_too_large = false;
    if (!ec && !parser.is_done()) {
      auto length = parser.content_length();
      if (length && *length > kMaxBodyBytes) {
        body_too_large = true;  // left unread; the connection closes after the answer
      } else {
        parser.body_limit(kMaxBodyBytes);
        deadline.At(After(Clock::now(), limits_.ReadHeaderTimeout));
        if (bhttp::token_list(parser.get()[bhttp::field::expect]).exists("100-continue")) {
          // The client waits for a go-ahead before it sends the body.
          bhttp::response<bhttp::empty_body> go_ahead(bhttp::status::continue_, 11);
          std::tie(ec, n) = co_await bhttp::async_write(stream, go_ahead, kToken);
        }
        if (!ec) std::tie(ec, n) = co_await bhttp::async_read(stream, buffer, parser, kToken);
        if (deadline.Passed()) {
          closed_after("request body not complete", limits_.ReadHeaderTimeout);
          break;
        }
        if (ec == bhttp::error::body_limit) {
          body_too_large = true;
          ec = {};
        }
      }
    }
    deadline.Never();
    if (ec == bhttp::error::end_of_stream) break;  // the client closed between requests
    if (ec && ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
      break;  // the connection failed; nobody is left to answer
    }

    Response response;
    unsigned version = 11;
    bool head = false;
    bool keep_alive = false;
    if (ec) {
      // Malformed request: answer once and hang up.
      response = ec == bhttp::error::header_limit
                     ? PlainError(431, "431 Request Header Fields Too Large")
                     : PlainError(400, "400 Bad Request");
    } else {
      const auto& raw = parser.get();
      version = raw.version();
      head = raw.method() == bhttp::verb::head;
      keep_alive = raw.keep_alive() && !body_too_large && !state_.Stopping();
      Result<Target> target = ParseTarget(raw.target());
      if (!target) {
        response = PlainError(400, "400 Bad Request");
        keep_alive = false;
      } else {
        HttpRequest request = ToHttpRequest(raw, std::move(*target));
        std::optional<Response> dispatched = co_await dispatch(request, socket.native_handle());
        if (!dispatched) break;
        response = std::move(*dispatched);
      }
      // Without chunks (HTTP/1.0) only the close can end a streamed body.
      if (response.stream && version < 11) keep_alive = false;
    }
    keep_alive = keep_alive && !state_.Stopping();
    // The answer is ready: from its first byte on, the client has a limit
    // to take it all.
    deadline.AbortAt(After(Clock::now(), limits_.WriteTimeout));
    Status sent =
        co_await WriteResponse(stream, response, security_.headers, version, keep_alive, head);
    if (deadline.Passed()) {
      // Reset already, whether or not the last write had gone out.
      closed_after("response not written", limits_.WriteTimeout);
      sent = Error(
          fmt::format("response not written within {}", FormatDuration(limits_.WriteTimeout)));
    }
    if (!sent) {
      if (response.on_write_error) response.on_write_error(sent.error());
      // A body cut short must not look whole. Without chunks (HTTP/1.0) an
      // orderly close, or TLS's close_notify, would end it as if complete;
      // a reset tells the client it is not.
      socket.set_option(tcp::socket::linger(true, 0), ignored);
      socket.close(ignored);
      co_return;
    }
    reusable = keep_alive && !state_.Stopping();
  }
  if (ssl::stream<tcp::socket>* tls = stream.tls(); tls != nullptr && socket.is_open()) {
    // close_notify tells the client the answer is whole; its own reply is
    // waited for briefly, never for long.
    deadline.At(After(Clock::now(), kTlsCloseWait));
    (void)co_await tls->async_shutdown(kToken);
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace korvane::http
