// What the server's own files share of Asio: the byte stream of one
// connection, TLS or plain, and the habits every coroutine keeps (error
// values rather than exceptions, error texts in lower case). Internal to
// http/; nothing outside it sees Asio or Beast.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/syserror.h"

namespace korvane::http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Every co_await completes with its error_code rather than throwing.
inline constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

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

// An error code's message in the service's form ("address already in use").
inline std::string Reason(const error_code& ec) { return SystemMessageText(ec.message()); }

}  // namespace korvane::http
