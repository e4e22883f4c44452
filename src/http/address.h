// The listen address of a server, "host:port", taken apart without touching
// a socket. An IPv6 host is written in brackets; an empty host stands for
// every interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::http {

struct ListenAddress {
  std::string host;  // brackets removed; empty: every interface
  uint16_t port = 0;
};

// Fails with "address <addr>: <reason>" (for a bad port, "address <port>:
// invalid port"), the reason one of "missing port in address", "too many
// colons in address", "unexpected bracket in address".
Result<ListenAddress> ParseListenAddress(std::string_view addr);

// What a listener on addr binds to, found without binding: the address
// parsed, and a host name looked up, its host then the first address the
// resolver gives (an empty host stays empty: every interface). Fails as that
// listener would: "listen tcp <addr>: <reason>", the reason one of
// ParseListenAddress's texts or "lookup <host>: <why>".
Result<ListenAddress> ResolveListenAddress(std::string_view addr);

}  // namespace korvane::http
