// A small blocking HTTP client for the tests that talk to a live server on
// 127.0.0.1. Test-only; each call opens its own connection unless a
// Connection is kept.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvane::http::testing {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;  // the body arrived whole (false on a cut-off stream)

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  Reply Send(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& body = {}, unsigned version = 11) {
    namespace bhttp = boost::beast::http;
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(version);
    req.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
    boost::system::error_code ec;
    bhttp::write(socket_, req, ec);
    Reply reply;
    if (ec) return reply;
    return Read(method == "HEAD");
  }

  Reply Read(bool head = false) {
    namespace bhttp = boost::beast::http;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    Reply reply;
    boost::system::error_code ec;
    bhttp::read(socket_, buffer_, parser, ec);
    if (!parser.is_header_done()) return reply;
    const auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (reply.headers.count(name)) {
        reply.headers[name] += ", " + std::string(f.value());
      } else {
        reply.headers[name] = std::string(f.value());
      }
    }
    reply.body = res.body();
    reply.complete = !ec;
    return reply;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

// Whether the server closes the connection before `bound` passes: a read
// then sees the end, or a reset, and no byte of an answer. The bound is
// reached only when the server never closes it.
inline bool ClosedByServer(Connection& c,
                           std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  pollfd p{c.socket().native_handle(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  char b;
  const ssize_t n = ::recv(p.fd, &b, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

inline Reply Fetch(uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  Connection c(port);
  return c.Send(method, target, headers);
}

// Sends raw bytes and returns everything the server writes until it closes
// the connection (or until max_bytes have come).
inline std::string RawExchange(uint16_t port, const std::string& bytes,
                               size_t max_bytes = 1 << 20) {
  Connection c(port);
  boost::system::error_code ec;
  boost::asio::write(c.socket(), boost::asio::buffer(bytes), ec);
  std::string out;
  char buf[4096];
  while (out.size() < max_bytes) {
    size_t n = c.socket().read_some(boost::asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

}  // namespace korvane::http::testing
