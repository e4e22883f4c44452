/*
 * Blocking HTTP/1 exchanges with a server on the loopback address, over one TCP socket per
 * connection. Parsed replies and the delimiter search read through one shared buffer, and ReadSome
 * empties that buffer before it turns to the socket, so parsed and raw reads can follow each other
 * without losing bytes. Failures come back as values: an empty Reply, an empty string or false.
 */
#include "http/test_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>

namespace korvane::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Members are destroyed in reverse order, so the socket goes before the io_context it refers to.
struct Connection::State {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // Bytes read past the end of a reply (or of a ReadUntil): the next read's.
  boost::beast::flat_buffer buffer;
  bool connected = false;
  bool eof = false;
};

// Each step runs only if the one before it succeeded, so `ec` keeps the first failure and
// connected() is true only when all of them passed.
Connection::Connection(uint16_t port, int receive_buffer) : state_(std::make_unique<State>()) {
  boost::system::error_code ec;
  state_->socket.open(asio::ip::tcp::v4(), ec);
  if (!ec && receive_buffer > 0) {
    state_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
  }
  if (!ec) state_->socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  state_->connected = !ec;
}

// Defined here because unique_ptr can delete a State only where that type is complete.
Connection::~Connection() = default;

bool Connection::connected() const { return state_->connected; }

int Connection::fd() const { return state_->socket.native_handle(); }

Reply Connection::Send(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body, unsigned version) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(version);
  req.set(bhttp::field::host, "127.0.0.1");
  // set() replaces, so a caller's Host overrides the default, and of a name given twice the last
  // value is sent.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Adds the Content-Length, so that a POST or PUT with an empty body still announces a length of
  // 0.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  boost::system::error_code ec;
  bhttp::write(state_->socket, req, ec);
  if (ec) return Reply{};
  return Read(method == "HEAD");
}

Reply Connection::Read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to a HEAD may carry a Content-Length with no body after it; without the skip the
  // read would wait for those bytes.
  parser.skip(head);
  Reply reply;
  boost::system::error_code ec;
  bhttp::read(state_->socket, state_->buffer, parser, ec);
  // Without a full header the status stays 0. If only the body is cut off, the status, headers and
  // partial body are still returned, with `complete` false.
  if (!parser.is_header_done()) return reply;
  const auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Repeated fields are joined: values "a" and "b" become "a, b".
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

bool Connection::Write(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::string Connection::ReadSome(size_t max) {
  auto& buffer = state_->buffer;
  if (buffer.size() > 0) {
    const size_t n = std::min(max, buffer.size());
    std::string out(static_cast<const char*>(buffer.data().data()), n);
    buffer.consume(n);
    return out;
  }
  std::string out(max, '\0');
  boost::system::error_code ec;
  const size_t n = state_->socket.read_some(asio::buffer(out), ec);
  out.resize(n);
  state_->eof = ec == asio::error::eof;
  return out;
}

// `max` is checked between reads, so the result can exceed it by up to 4095 bytes.
std::string Connection::ReadToEnd(size_t max) {
  std::string out;
  while (out.size() < max) {
    std::string got = ReadSome();
    if (got.empty()) break;
    out += got;
  }
  return out;
}

std::string Connection::ReadUntil(std::string_view delimiter) {
  auto& buffer = state_->buffer;
  for (;;) {
    // Searched afresh from the start each round, which finds a delimiter split across two reads;
    // prepare() below may also move the bytes.
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (const size_t at = seen.find(delimiter); at != std::string_view::npos) {
      std::string out(seen.substr(0, at + delimiter.size()));
      buffer.consume(out.size());
      return out;
    }
    boost::system::error_code ec;
    buffer.commit(state_->socket.read_some(buffer.prepare(4096), ec));
    state_->eof = ec == asio::error::eof;
    // What came without the delimiter stays buffered for a later read.
    if (ec) return {};
  }
}

bool Connection::eof() const { return state_->eof; }

void Connection::ShutdownSend() {
  boost::system::error_code ec;
  state_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

// Polls and reads the descriptor directly, so bytes already in the connection's buffer are not
// seen. A waiting byte is consumed and gives false, as does a timeout.
bool ClosedByServer(Connection& c, std::chrono::milliseconds bound) {
  pollfd p{c.fd(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  char b;
  const ssize_t n = ::recv(p.fd, &b, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

Reply Fetch(uint16_t port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  Connection c(port);
  return c.Send(method, target, headers);
}

// The result of Write is ignored, so whatever can still be read is returned even if sending
// failed.
std::string RawExchange(uint16_t port, const std::string& bytes, size_t max_bytes) {
  Connection c(port);
  c.Write(bytes);
  return c.ReadToEnd(max_bytes);
}

}  // namespace korvane::http::testing
