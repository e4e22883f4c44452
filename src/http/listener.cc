/*
 * Opens a listening TCP socket from a written address and accepts connections on it until told to
 * stop. OpenListener must succeed before AcceptLoop runs on the same acceptor. The loop starts a
 * coroutine for each accepted socket, and on failure it frees idle connections, waits, or gives up
 * with an error, in that order of preference.
 */
#include "http/listener.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "http/address.h"
#include "logging/logger.h"

namespace korvane::http {
namespace {

// Accept failures that pass once the system has freed something up.
bool TemporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::interrupted;
}

}  // namespace

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const asio::ip::address ip = endpoint.address();
  if (ip.is_v6()) return fmt::format("[{}]:{}", ip.to_string(), endpoint.port());
  return fmt::format("{}:{}", ip.to_string(), endpoint.port());
}

Status OpenListener(tcp::acceptor& acceptor, const std::string& addr) {
  auto fail = [&addr](std::string_view what) {
    return Error(fmt::format("listen tcp {}: {}", addr, what));
  };
  Result<ListenAddress> resolved = ResolveListenAddress(addr);
  if (!resolved) return resolved.error();
  const std::string& host = resolved->host;
  const uint16_t port_number = resolved->port;

  tcp::endpoint endpoint;
  error_code ec;
  if (host.empty()) {
    // Every interface: IPv6 with IPv4 mapped in, or IPv4 alone on hosts
    // without IPv6.
    endpoint = tcp::endpoint(tcp::v6(), port_number);
    acceptor.open(endpoint.protocol(), ec);
    // Has to happen before bind, while the socket's address family options can still change.
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      // Closing leaves the acceptor not open, which is what makes the check further down open it
      // again for IPv4.
      error_code ignored;
      acceptor.close(ignored);
      endpoint = tcp::endpoint(tcp::v4(), port_number);
      ec.clear();
    }
  } else {
    // Resolved above: a numeric address by now.
    asio::ip::address ip = asio::ip::make_address(host, ec);
    if (ec) return fail(fmt::format("lookup {}: {}", host, Reason(ec)));
    endpoint = tcp::endpoint(ip, port_number);
  }
  // Still open here only when the IPv6 attempt above succeeded.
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

// The acceptor, addr and state are references and must outlive the coroutine; the two callbacks
// are kept in its frame.
asio::awaitable<Status> AcceptLoop(tcp::acceptor& acceptor, const std::string& addr,
                                   const RunState& state,
                                   std::function<asio::awaitable<void>(tcp::socket)> serve,
                                   std::function<bool()> make_room) {
  asio::steady_timer backoff(acceptor.get_executor());
  std::chrono::milliseconds delay{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kToken);
    // Checked before the error, because closing the acceptor ends a pending accept with one, and
    // that is a normal stop.
    if (state.Stopping() || !acceptor.is_open()) {
      co_return Status{};
    }
    if (ec) {
      // The client waiting to be accepted may be a scraper; one idle for
      // longer goes first, as it would at the connection cap.
      if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && make_room()) {
        LOG_DEBUG("http: Accept error: {}; closed idle connections to make room", Reason(ec));
        continue;
      }
      // The wait doubles from 5 ms: 5, 10, 20 and so on to 640, then stays at 1000. Without it a
      // lasting shortage would keep the loop spinning.
      if (TemporaryAcceptError(ec)) {
        // Out of descriptors or memory: wait a little and try again.
        delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay * 2, std::chrono::milliseconds(1000));
        LOG_ERROR("http: Accept error: {}; retrying in {}ms", Reason(ec), delay.count());
        backoff.expires_after(delay);
        co_await backoff.async_wait(kToken);
        continue;
      }
      co_return Error(fmt::format("accept tcp {}: {}", addr, Reason(ec)));
    }
    // An accepted connection ends the run of failures, so the next one starts again at 5 ms.
    delay = std::chrono::milliseconds(0);
    // Runs the connection separately, so the loop can accept again while this one waits on its
    // client. The handler logs a standard exception that escapes from serve.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        LOG_ERROR("http: connection ended by an unexpected error: {}", ex.what());
      }
    });
  }
}

}  // namespace korvane::http
