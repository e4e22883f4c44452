#include "http/address.h"

#include <fmt/format.h>

#include <charconv>

namespace korvane::http {

Result<ListenAddress> ParseListenAddress(std::string_view addr) {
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
  if (port_text.empty() || err != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return Error(fmt::format("address {}: invalid port", port_text));
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(port)};
}

}  // namespace korvane::http
