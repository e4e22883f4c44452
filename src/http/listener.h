// The listening side of a server: opening the listener on "host:port" and
// the accept loop, which hands each new connection to a coroutine of its
// own. On the I/O thread, apart from OpenListener, which runs before
// serving begins.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "http/run_state.h"
#include "http/stream.h"

namespace korvane::http {

// Opens, binds and listens; an empty host means every interface (IPv6 with
// IPv4 mapped in where IPv6 exists). Fails with "listen tcp <addr>:
// <reason>", the acceptor closed again.
Status OpenListener(tcp::acceptor& acceptor, const std::string& addr);

// "host:port", with an IPv6 host in brackets.
std::string FormatEndpoint(const tcp::endpoint& endpoint);

// Accepts until a stop closes the acceptor (success) or accepting fails
// for good ("accept tcp <addr>: <reason>"). Out of descriptors, it first
// calls make_room (which closes idle connections, or returns false when
// none is idle) and tries again; a shortage that remains is waited out.
// serve is called at once with each new connection and returns the
// coroutine that serves it; one that throws is logged and ends alone.
asio::awaitable<Status> AcceptLoop(tcp::acceptor& acceptor, const std::string& addr,
                                   const RunState& state,
                                   std::function<asio::awaitable<void>(tcp::socket)> serve,
                                   std::function<bool()> make_room);

}  // namespace korvane::http
