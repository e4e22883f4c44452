/*
 * Turns a "host:port" string into a host and a port, in two stages. Parsing is pure text work;
 * resolving parses first, returns empty and numeric hosts at once, and only then asks the
 * resolver. Resolving wraps errors from either stage in the same "listen tcp" prefix.
 */
#include "http/address.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "http/stream.h"

namespace korvane::http {

Result<ListenAddress> ParseListenAddress(std::string_view addr) {
  // Splits at the last colon, so "::1:9120" gives host "::1", which is then refused for its
  // unbracketed colons.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return Error(fmt::format("address {}: missing port in address", addr));
  std::string_view host = addr.substr(0, colon);
  std::string_view port_text = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Error(fmt::format("address {}: too many colons in address", addr));
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return Error(fmt::format("address {}: unexpected bracket in address", addr));
  }
  unsigned port = 0;
  auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars skips no spaces and takes no plus sign, and it stops at the first character that is
  // not a digit; comparing end with the end of the text is what refuses "80x". Leading zeros are
  // fine: "007" is 7.
  if (port_text.empty() || err != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return Error(fmt::format("address {}: invalid port", port_text));
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(port)};
}

Result<ListenAddress> ResolveListenAddress(std::string_view addr) {
  auto fail = [addr](std::string_view what) {
    return Error(fmt::format("listen tcp {}: {}", addr, what));
  };
  Result<ListenAddress> parsed = ParseListenAddress(addr);
  if (!parsed) return fail(parsed.error().text());
  if (parsed->host.empty()) return parsed;
  error_code ec;
  (void)asio::ip::make_address(parsed->host, ec);
  if (!ec) return parsed;
  // A host name: the listener takes its first address, as the resolver
  // orders them. The resolver's context is only needed to construct it; a
  // lookup that blocks runs on this thread.
  asio::io_context context;
  tcp::resolver resolver(context);
  auto results = resolver.resolve(parsed->host, std::to_string(parsed->port), ec);
  // The check for an empty result also protects the dereference of begin() below.
  if (ec || results.empty()) return fail(fmt::format("lookup {}: {}", parsed->host, Reason(ec)));
  parsed->host = results.begin()->endpoint().address().to_string();
  return parsed;
}

}  // namespace korvane::http
