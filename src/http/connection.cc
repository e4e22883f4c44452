#include "http/connection.h"

#include <poll.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <tuple>

#include "base/quote.h"
#include "base/worker_pool.h"
#include "http/body_writer.h"
#include "logging/logger.h"

namespace korvane::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

// How long a closing TLS connection waits for the peer's close_notify.
constexpr auto kTlsCloseWait = std::chrono::milliseconds(250);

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

Connections::Connections(std::shared_ptr<const Router> mux, Security security, RunState& state)
    : mux_(std::move(mux)), security_(std::move(security)), state_(state) {
  if (security_.gate) gate_pool_.emplace(1);
}

void Connections::CloseIdle() {
  for (Conn& c : conns_) {
    if (c.idle) {
      error_code ignored;
      c.socket->cancel(ignored);
      c.socket->close(ignored);
    }
  }
  ended();
}

void Connections::Finish() {
  {
    MutexLock lock(tasks_mu_);
    tasks_cv_.Wait(tasks_mu_, [this]() REQUIRES(tasks_mu_) { return tasks_ == 0; });
  }
  if (gate_pool_) gate_pool_->join();
}

void Connections::ended() {
  if (conns_.empty() && state_.Stopping()) state_.Drained();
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
  // The context of this moment: a certificate renewed on disk is served
  // from the next connection on.
  std::shared_ptr<ssl::context> context = security_.tls ? security_.tls() : nullptr;
  Stream stream = context ? Stream(std::move(accepted), *context) : Stream(std::move(accepted));
  tcp::socket& socket = stream.socket();
  conns_.push_back(Conn{&socket});
  auto self = std::prev(conns_.end());
  struct Unregister {
    Connections* owner;
    std::list<Conn>::iterator it;
    ~Unregister() {
      owner->conns_.erase(it);
      owner->ended();
    }
  } unregister{this, self};

  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (ssl::stream<tcp::socket>* tls = stream.tls()) {
    // Counts as idle: a stop closes a connection still shaking hands.
    auto [ec] = co_await tls->async_handshake(ssl::stream_base::server, kToken);
    if (ec) {
      // Scanners and plain-HTTP clients end here; at debug level they cannot
      // fill the log.
      LOG_DEBUG("http: TLS handshake failed: {}", Reason(ec));
      socket.close(ignored);
      co_return;
    }
  }
  beast::flat_buffer buffer;
  bool reusable = true;
  while (reusable) {
    if (buffer.size() == 0) {
      self->idle = true;
      if (state_.Stopping()) break;
      if (stream.tls() == nullptr) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kToken);
        if (ec || !socket.is_open()) break;
      } else {
        // TLS may hold decrypted bytes the socket no longer shows, so wait by
        // reading.
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kToken);
        if (ec || !socket.is_open()) break;
        buffer.commit(n);
      }
    }
    self->idle = false;

    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(boost::none);  // judged below, once the header is known
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
    bool body_too_large = false;
    if (!ec && !parser.is_done()) {
      auto length = parser.content_length();
      if (length && *length > kMaxBodyBytes) {
        body_too_large = true;  // left unread; the connection closes after the answer
      } else {
        parser.body_limit(kMaxBodyBytes);
        if (bhttp::token_list(parser.get()[bhttp::field::expect]).exists("100-continue")) {
          // The client waits for a go-ahead before it sends the body.
          bhttp::response<bhttp::empty_body> go_ahead(bhttp::status::continue_, 11);
          std::tie(ec, n) = co_await bhttp::async_write(stream, go_ahead, kToken);
        }
        if (!ec) std::tie(ec, n) = co_await bhttp::async_read(stream, buffer, parser, kToken);
        if (ec == bhttp::error::body_limit) {
          body_too_large = true;
          ec = {};
        }
      }
    }
    if (ec == bhttp::error::end_of_stream) break;  // the client closed between requests
    if (ec) {
      if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
        break;  // the connection failed; nobody is left to answer
      }
      // Malformed request: answer once and hang up.
      Response bad = ec == bhttp::error::header_limit
                         ? PlainError(431, "431 Request Header Fields Too Large")
                         : PlainError(400, "400 Bad Request");
      (void)co_await WriteResponse(stream, bad, security_.headers, 11, false, false);
      break;
    }

    const auto& raw = parser.get();
    bool head = raw.method() == bhttp::verb::head;
    bool keep_alive = raw.keep_alive() && !body_too_large && !state_.Stopping();
    Result<Target> target = ParseTarget(raw.target());
    Response response;
    HttpRequest request;
    if (!target) {
      response = PlainError(400, "400 Bad Request");
      keep_alive = false;
    } else {
      request = ToHttpRequest(raw, std::move(*target));
      std::optional<Response> dispatched = co_await dispatch(request, socket.native_handle());
      if (!dispatched) break;
      response = std::move(*dispatched);
    }
    // Without chunks (HTTP/1.0) only the close can end a streamed body.
    if (response.stream && raw.version() < 11) keep_alive = false;
    keep_alive = keep_alive && !state_.Stopping();
    Status sent = co_await WriteResponse(stream, response, security_.headers, raw.version(),
                                         keep_alive, head);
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
    // The limit closes the socket rather than cancel: that ends the wait
    // whatever the TLS layer makes of a cancellation.
    asio::steady_timer limit(socket.get_executor(), kTlsCloseWait);
    auto close_at_limit = [&]() -> asio::awaitable<void> {
      auto [ec] = co_await limit.async_wait(kToken);
      if (!ec) socket.close(ignored);
    };
    (void)co_await (tls->async_shutdown(kToken) || close_at_limit());
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace korvane::http
