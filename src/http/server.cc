#include "http/server.h"

#include <fmt/format.h>
#include <poll.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/quote.h"
#include "base/worker_pool.h"
#include "http/address.h"
#include "http/run_state.h"
#include "logging/logger.h"

namespace korvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

// How long a closing TLS connection waits for the peer's close_notify.
constexpr auto kTlsCloseWait = std::chrono::milliseconds(250);

// A connection's byte stream: the socket itself, or TLS over it. One type
// for both, so that the connection loop and Beast's reading and writing
// exist once rather than once per kind of stream.
class Stream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit Stream(tcp::socket socket) : plain_(std::move(socket)) {}
  Stream(tcp::socket socket, ssl::context& context)
      : tls_(std::in_place, std::move(socket), context) {}

  executor_type get_executor() { return socket().get_executor(); }
  tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }
  ssl::stream<tcp::socket>* tls() { return tls_ ? &*tls_ : nullptr; }

  // Both kinds complete with the same signature, so the result type is the
  // same whichever branch runs.
  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Token>(token));
    return plain_->async_read_some(buffers, std::forward<Token>(token));
  }
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (tls_) return tls_->async_write_some(buffers, std::forward<Token>(token));
    return plain_->async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> tls_;
};

// A system message in the lower-case form our error texts use
// ("address already in use").
std::string Reason(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

// Accept failures that pass once the system has freed something up.
bool TemporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::interrupted;
}

// Whether the peer has hung up (or at least stopped sending, which an HTTP
// client does only as it leaves) or the connection has failed. Costs one
// system call and never waits.
bool ClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// "host:port", with an IPv6 host in brackets.
std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const asio::ip::address ip = endpoint.address();
  if (ip.is_v6()) return fmt::format("[{}]:{}", ip.to_string(), endpoint.port());
  return fmt::format("{}:{}", ip.to_string(), endpoint.port());
}

HttpRequest ToHttpRequest(const bhttp::request<bhttp::string_body>& req, Target target) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.path = std::move(target.path);
  r.query = std::move(target.query);
  for (const auto& field : req) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return r;
}

}  // namespace

struct Server::Impl {
  // One per live connection; touched on the I/O thread only.
  struct Conn {
    tcp::socket* socket;
    bool idle = true;  // waiting for the first byte of a request
  };

  Impl(std::string a, std::shared_ptr<const ServeMux> m, Security s)
      : addr(std::move(a)), mux(std::move(m)), security(std::move(s)) {}

  // Declared before the io_context: coroutine frames that the context
  // destroys still unregister their connection here.
  std::string addr;
  std::shared_ptr<const ServeMux> mux;
  Security security;
  std::list<Conn> conns;
  // Its lock guards the acceptor until serving begins; the I/O thread owns
  // it from then on.
  RunState state;

  std::function<void(Status)> on_end;  // told the end of the accept loop
  bool served_set = false;             // I/O thread only

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  // Blocking handlers posted to the worker pool and not yet finished; the
  // server is not destroyed before they are.
  std::mutex tasks_mu;
  std::condition_variable tasks_cv;
  size_t tasks = 0;  // guarded by tasks_mu
  // Credential checks (a tenth of a second of CPU each) get a thread of
  // their own: a flood of wrong passwords then delays no scrape's gather.
  std::optional<asio::thread_pool> gate_pool;
  std::thread io_thread;
  // Descriptors watched for the owner; released, never closed, by the server.
  struct Watched {
    asio::posix::stream_descriptor descriptor;
    std::function<void()> on_readable;
  };
  std::list<Watched> watched;

  void finishServing(Status result) {
    if (served_set) return;
    served_set = true;
    if (on_end) on_end(std::move(result));
  }

  void connectionEnded() {
    if (conns.empty() && state.Stopping()) state.Drained();
  }

  // Runs fn on the worker pool; the coroutine waits without holding the I/O
  // thread and resumes on it with fn's result (or its exception).
  template <typename T>
  asio::awaitable<T> onWorkers(std::function<T()> fn);

  Status listen();
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> watch(Watched& w);
  asio::awaitable<void> connection(tcp::socket socket);
  // Empty when the request was dropped because its client had gone.
  asio::awaitable<std::optional<Response>> dispatch(const HttpRequest& request, int client_fd);
  // Whether the gate lets the request through (always, without a gate).
  asio::awaitable<bool> admit(const HttpRequest& request);
  asio::awaitable<Status> write(Stream& stream, Response& response, unsigned version,
                                bool keep_alive, bool head);
};

template <typename T>
asio::awaitable<T> Server::Impl::onWorkers(std::function<T()> fn) {
  auto [e, result] = co_await asio::async_initiate<decltype(kToken), void(std::exception_ptr, T)>(
      [this, &fn](auto handler) {
        // The pool takes copyable tasks only; the handler can only be moved.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        {
          std::lock_guard lock(tasks_mu);
          ++tasks;
        }
        SharedWorkers().Post([this, shared, fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          T value{};
          try {
            value = fn();
          } catch (...) {
            error = std::current_exception();
          }
          // The handler goes with the completion: once the count below lets
          // the server go, nothing on this thread may still hold it, since
          // its last owner's release posts to the I/O context.
          asio::post(io, [shared = std::move(shared), error, value = std::move(value)]() mutable {
            (*shared)(error, std::move(value));
          });
          std::lock_guard lock(tasks_mu);
          if (--tasks == 0) tasks_cv.notify_all();
        });
      },
      kToken);
  if (e) std::rethrow_exception(e);
  co_return std::move(result);
}

Status Server::Impl::listen() {
  auto fail = [this](std::string_view what) {
    return Error(fmt::format("listen tcp {}: {}", addr, what));
  };
  Result<ListenAddress> parsed = ParseListenAddress(addr);
  if (!parsed) return fail(parsed.error().text());
  const std::string& host = parsed->host;
  const uint16_t port_number = parsed->port;

  tcp::endpoint endpoint;
  error_code ec;
  if (host.empty()) {
    // Every interface: IPv6 with IPv4 mapped in, or IPv4 alone on hosts
    // without IPv6.
    endpoint = tcp::endpoint(tcp::v6(), port_number);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
      endpoint = tcp::endpoint(tcp::v4(), port_number);
      ec.clear();
    }
  } else {
    asio::ip::address ip = asio::ip::make_address(host, ec);
    if (ec) {
      // A host name: listen on its first address, as the resolver orders them.
      tcp::resolver resolver(io);
      auto results = resolver.resolve(host, std::to_string(port_number), ec);
      if (ec || results.empty()) return fail(fmt::format("lookup {}: {}", host, Reason(ec)));
      endpoint = results.begin()->endpoint();
    } else {
      endpoint = tcp::endpoint(ip, port_number);
    }
  }
  if (!acceptor.is_open()) {
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail(fmt::format("socket: {}", Reason(ec)));
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return fail(fmt::format("bind: {}", Reason(ec)));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return fail(fmt::format("listen: {}", Reason(ec)));
  }
  return {};
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  asio::steady_timer backoff(io);
  std::chrono::milliseconds delay{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kToken);
    if (state.Stopping() || !acceptor.is_open()) {
      finishServing({});
      co_return;
    }
    if (ec) {
      if (TemporaryAcceptError(ec)) {
        // Out of descriptors or memory: wait a little and try again.
        delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay * 2, std::chrono::milliseconds(1000));
        LOG_ERROR("http: Accept error: {}; retrying in {}ms", Reason(ec), delay.count());
        backoff.expires_after(delay);
        co_await backoff.async_wait(kToken);
        continue;
      }
      finishServing(Error(fmt::format("accept tcp {}: {}", addr, Reason(ec))));
      co_return;
    }
    delay = std::chrono::milliseconds(0);
    asio::co_spawn(io, connection(std::move(socket)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        LOG_ERROR("http: connection ended by an unexpected error: {}", ex.what());
      }
    });
  }
}

asio::awaitable<void> Server::Impl::watch(Watched& w) {
  for (;;) {
    auto [ec] = co_await w.descriptor.async_wait(asio::posix::descriptor_base::wait_read, kToken);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      LOG_ERROR("http: waiting on descriptor {} failed: {}", w.descriptor.native_handle(),
                Reason(ec));
      co_return;
    }
    w.on_readable();
  }
}

asio::awaitable<bool> Server::Impl::admit(const HttpRequest& request) {
  Gate* gate = security.gate.get();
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
      *gate_pool, [gate, &request]() -> asio::awaitable<bool> { co_return gate->Check(request); },
      kToken);
  if (e) std::rethrow_exception(e);
  co_return allowed;
}

asio::awaitable<std::optional<Response>> Server::Impl::dispatch(const HttpRequest& request,
                                                                int client_fd) {
  // Credentials come before everything else, routing's redirects and 404s
  // included: a refused client learns nothing about the paths.
  if (!co_await admit(request)) co_return security.gate->Refusal();
  ServeMux::Resolution resolution = mux->Resolve(request);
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

asio::awaitable<Status> Server::Impl::write(Stream& socket, Response& response, unsigned version,
                                            bool keep_alive, bool head) {
  auto fill = [&](auto& message) {
    for (auto& [name, value] : response.headers) message.set(name, value);
    for (const auto& [name, value] : security.headers) {
      if (message.find(name) == message.end()) message.set(name, value);
    }
    message.keep_alive(keep_alive);
  };
  auto status = static_cast<bhttp::status>(response.status);
  if (!response.stream) {
    if (head) {
      bhttp::response<bhttp::empty_body> message(status, version);
      fill(message);
      message.content_length(response.body.size());
      auto [ec, n] = co_await bhttp::async_write(socket, message, kToken);
      if (ec) co_return Error(Reason(ec));
    } else {
      bhttp::response<bhttp::string_body> message(status, version, std::move(response.body));
      fill(message);
      message.prepare_payload();
      auto [ec, n] = co_await bhttp::async_write(socket, message, kToken);
      if (ec) co_return Error(Reason(ec));
    }
    co_return Status{};
  }

  // A streamed body goes out in chunks; HTTP/1.0 has none, so there the body
  // runs until the connection closes.
  bool chunked = version >= 11;
  bhttp::response<bhttp::empty_body> message(status, version);
  fill(message);
  if (chunked) {
    message.chunked(true);
  } else {
    message.keep_alive(false);
  }
  bhttp::response_serializer<bhttp::empty_body> serializer(message);
  {
    auto [ec, n] = co_await bhttp::async_write_header(socket, serializer, kToken);
    if (ec) co_return Error(Reason(ec));
  }
  if (head) co_return Status{};
  std::string chunk;
  for (;;) {
    chunk.clear();
    Result<bool> more = response.stream->Next(chunk);
    if (!more) co_return more.error();
    if (!chunk.empty()) {
      error_code ec;
      if (chunked) {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(socket, bhttp::make_chunk(asio::buffer(chunk)), kToken);
      } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(socket, asio::buffer(chunk), kToken);
      }
      // The client has gone: stop here, quietly.
      if (ec) co_return Error(Reason(ec));
    }
    if (!*more) break;
  }
  if (chunked) {
    auto [ec, n] = co_await asio::async_write(socket, bhttp::make_chunk_last(), kToken);
    if (ec) co_return Error(Reason(ec));
  }
  co_return Status{};
}

asio::awaitable<void> Server::Impl::connection(tcp::socket accepted) {
  // The context of this moment: a certificate renewed on disk is served
  // from the next connection on.
  std::shared_ptr<ssl::context> context = security.tls ? security.tls() : nullptr;
  Stream stream = context ? Stream(std::move(accepted), *context) : Stream(std::move(accepted));
  tcp::socket& socket = stream.socket();
  conns.push_back(Conn{&socket});
  auto self = std::prev(conns.end());
  struct Unregister {
    Impl* impl;
    std::list<Conn>::iterator it;
    ~Unregister() {
      impl->conns.erase(it);
      impl->connectionEnded();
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
      if (state.Stopping()) break;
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
      (void)co_await write(stream, bad, 11, false, false);
      break;
    }

    const auto& raw = parser.get();
    bool head = raw.method() == bhttp::verb::head;
    bool keep_alive = raw.keep_alive() && !body_too_large && !state.Stopping();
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
    keep_alive = keep_alive && !state.Stopping();
    Status sent = co_await write(stream, response, raw.version(), keep_alive, head);
    if (!sent) {
      if (response.on_write_error) response.on_write_error(sent.error());
      break;
    }
    reusable = keep_alive && !state.Stopping();
  }
  if (ssl::stream<tcp::socket>* tls = stream.tls(); tls != nullptr && socket.is_open()) {
    // close_notify tells the client the answer is whole; its own reply is
    // waited for briefly, never for long.
    // The limit closes the socket rather than cancel: that ends the wait
    // whatever the TLS layer makes of a cancellation.
    asio::steady_timer limit(io, kTlsCloseWait);
    auto close_at_limit = [&]() -> asio::awaitable<void> {
      auto [ec] = co_await limit.async_wait(kToken);
      if (!ec) socket.close(ignored);
    };
    (void)co_await (tls->async_shutdown(kToken) || close_at_limit());
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

Server::Server(std::string addr, std::shared_ptr<const ServeMux> mux, Security security)
    : impl_(std::make_unique<Impl>(std::move(addr), std::move(mux), std::move(security))) {
  if (impl_->security.gate) impl_->gate_pool.emplace(1);
}

Server::~Server() {
  impl_->work.reset();
  impl_->io.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
  for (Impl::Watched& w : impl_->watched) (void)w.descriptor.release();
  // Blocking handlers still running or queued finish first; their results
  // go nowhere.
  std::unique_lock lock(impl_->tasks_mu);
  impl_->tasks_cv.wait(lock, [&] { return impl_->tasks == 0; });
  lock.unlock();
  if (impl_->gate_pool) impl_->gate_pool->join();
}

const std::string& Server::Addr() const { return impl_->addr; }

Status Server::Listen() {
  return impl_->state.Listen([this]() -> Result<RunState::Bound> {
    if (Status st = impl_->listen(); !st) return st.error();
    error_code ec;
    tcp::endpoint endpoint = impl_->acceptor.local_endpoint(ec);
    if (ec) return RunState::Bound{};
    return RunState::Bound{endpoint.port(), FormatEndpoint(endpoint)};
  });
}

uint16_t Server::Port() const { return impl_->state.Port(); }

std::string Server::BoundAddress() const { return impl_->state.BoundAddress(); }

uint16_t Server::WaitListening(std::chrono::milliseconds timeout) const {
  return impl_->state.WaitListening(timeout);
}

Status Server::Serve() {
  std::promise<Status> served;
  std::future<Status> result = served.get_future();
  Result<bool> started = start([&served](Status end) { served.set_value(std::move(end)); });
  if (!started) return started.error();
  if (!*started) return {};  // shut down before it started: nothing to serve
  return result.get();
}

Status Server::Start(std::function<void(Status)> on_end) {
  Result<bool> started = start(std::move(on_end));
  if (!started) return started.error();
  return {};
}

Result<bool> Server::start(std::function<void(Status)> on_end) {
  Result<bool> serve = impl_->state.Start();
  if (!serve || !*serve) return serve;
  impl_->on_end = std::move(on_end);
  asio::co_spawn(impl_->io, impl_->acceptLoop(), [impl = impl_.get()](std::exception_ptr e) {
    if (e) impl->finishServing(Error("http: accept loop failed"));
  });
  for (Impl::Watched& w : impl_->watched)
    asio::co_spawn(impl_->io, impl_->watch(w), asio::detached);
  impl_->io_thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return true;
}

void Server::Watch(int fd, std::function<void()> on_readable) {
  impl_->watched.push_back(
      Impl::Watched{asio::posix::stream_descriptor(impl_->io, fd), std::move(on_readable)});
}

Status Server::ListenAndServe(const std::function<void()>& on_listening) {
  if (Status st = Listen(); !st) {
    if (impl_->state.Closed()) return {};  // Shutdown came first
    return st;
  }
  if (on_listening) on_listening();
  return Serve();
}

ShutdownResult Server::Shutdown(std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  error_code ec;
  // Before serving nothing runs on the I/O thread, so the listener is ours
  // to close.
  if (impl_->state.CloseUnserved([&] {
        if (impl_->acceptor.is_open()) impl_->acceptor.close(ec);
      })) {
    if (ec) return {ShutdownOutcome::Failed, Error(Reason(ec))};
    return {};
  }
  asio::post(impl_->io, [impl = impl_.get()] {
    if (!impl->state.BeginStop()) return;  // a second Shutdown only waits
    error_code closed;
    impl->acceptor.close(closed);
    impl->state.ListenerClosed(closed ? Status(Error(Reason(closed))) : Status());
    for (Impl::Conn& c : impl->conns) {
      if (c.idle) {
        error_code ignored;
        c.socket->cancel(ignored);
        c.socket->close(ignored);
      }
    }
    impl->connectionEnded();
  });
  return impl_->state.WaitStopped(deadline);
}

}  // namespace korvane::http
