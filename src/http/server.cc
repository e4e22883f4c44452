/*
 * Runs the accept loop, the connections and the watched descriptors on one io_context driven by a
 * single thread. Calling threads meet that thread through RunState: it says whether serving may
 * begin, and a stop is posted to the I/O thread and then waited for there. Until serving begins
 * the caller's thread works on the acceptor directly. Destruction stops and joins the I/O thread
 * before it touches what that thread was using.
 */
#include "http/server.h"

#include <future>
#include <list>
#include <thread>

#include "http/connection.h"
#include "http/listener.h"
#include "http/run_state.h"
#include "http/stream.h"
#include "logging/logger.h"

namespace korvane::http {

struct Server::Impl {
  Impl(std::string a, std::shared_ptr<const Router> mux, Security security, ConnectionLimits limits)
      : addr(std::move(a)), connections(std::move(mux), std::move(security), limits, state) {}

  std::string addr;
  // Its lock guards the acceptor until serving begins; the I/O thread owns
  // it from then on.
  RunState state;
  // Declared before the io_context: coroutine frames that the context
  // destroys still unregister their connection here.
  Connections connections;

  asio::io_context io{1};
  // Keeps run() from returning when no coroutine is pending, for instance after the accept loop
  // has failed; the handler that a later Shutdown posts would otherwise not run.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::thread io_thread;
  // Descriptors watched for the owner; released, never closed, by the server.
  struct Watched {
    asio::posix::stream_descriptor descriptor;
    std::function<void()> on_readable;
  };
  // A list, because each watch coroutine holds a reference to its element and the elements must
  // not move.
  std::list<Watched> watched;

  asio::awaitable<void> watch(Watched& w);
};

asio::awaitable<void> Server::Impl::watch(Watched& w) {
  for (;;) {
    // Waits for readiness without reading anything. The next wait starts after on_readable has
    // returned, so calls for one descriptor do not overlap, but a slow one holds up the whole I/O
    // thread.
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

Server::Server(std::string addr, std::shared_ptr<const Router> mux, Security security,
               ConnectionLimits limits)
    : impl_(std::make_unique<Impl>(std::move(addr), std::move(mux), std::move(security), limits)) {}

Server::~Server() {
  impl_->work.reset();
  impl_->io.stop();
  // Not joinable when serving never began. The join must precede the releases below, since a watch
  // coroutine may be using its descriptor until then.
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
  for (Impl::Watched& w : impl_->watched) (void)w.descriptor.release();
  // Blocking handlers still running or queued finish first.
  impl_->connections.Finish();
}

const std::string& Server::Addr() const { return impl_->addr; }

Status Server::Listen() {
  return impl_->state.Listen([this]() -> Result<RunState::Bound> {
    if (Status st = OpenListener(impl_->acceptor, impl_->addr); !st) return st.error();
    error_code ec;
    tcp::endpoint endpoint = impl_->acceptor.local_endpoint(ec);
    // The socket is already listening here, so Listen still succeeds, with port 0 and an empty
    // address.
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
  // Capturing served by reference works because result.get() holds this frame until the callback
  // has set the value; on both early returns no callback was handed to the accept loop.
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
  // Passes on an error and a plain false alike, before any thread or coroutine exists.
  if (!serve || !*serve) return serve;
  Impl& impl = *impl_;
  // Spawning just queues the coroutine; it first runs when the thread below enters run(). The
  // lambdas refer to the Impl object, not to this frame, so they outlive the call.
  asio::co_spawn(
      impl.io,
      AcceptLoop(
          impl.acceptor, impl.addr, impl.state,
          [&impl](tcp::socket socket) { return impl.connections.Serve(std::move(socket)); },
          [&impl] { return impl.connections.OutOfDescriptors(); }),
      [on_end = std::move(on_end)](std::exception_ptr e, Status end) {
        if (!on_end) return;
        // An exception that escapes the loop is reported as a general error; otherwise the loop's
        // own result goes through.
        on_end(e ? Status(Error("http: accept loop failed")) : std::move(end));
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
  // Fixed before anything else, so the time the posted stop spends queued counts against the
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  error_code ec;
  // Before serving nothing runs on the I/O thread, so the listener is ours
  // to close.
  if (impl_->state.CloseUnserved([&] {
        // On a repeated stop the acceptor is already closed, ec stays clear and the result is
        // again Completed.
        if (impl_->acceptor.is_open()) impl_->acceptor.close(ec);
      })) {
    if (ec) return {ShutdownOutcome::Failed, Error(Reason(ec))};
    return {};
  }
  // From serving on, the acceptor belongs to the I/O thread, so the close has to run there. The
  // handler may run after this call has timed out, which is why it keeps its own error code and
  // captures nothing from this frame by reference.
  asio::post(impl_->io, [impl = impl_.get()] {
    if (!impl->state.BeginStop()) return;  // a second Shutdown only waits
    error_code closed;
    impl->acceptor.close(closed);
    impl->state.ListenerClosed(closed ? Status(Error(Reason(closed))) : Status());
    impl->connections.CloseIdle();
  });
  // Running out of time does not cancel the stop: a later Shutdown can wait for the same one with
  // a new deadline.
  return impl_->state.WaitStopped(deadline);
}

}  // namespace korvane::http
