// A small blocking HTTP client for the tests that talk to a live server on
// 127.0.0.1. Test-only; each call opens its own connection unless a
// Connection is kept. Asio and Beast stay in test_client.cc, compiled once,
// so that the many tests including this header do not compile them again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
  // A receive_buffer above 0 is set as the socket's receive buffer before
  // it connects, so that the window it offers stays that small: a client
  // that does not read then stalls the server's writes after a few KiB.
  explicit Connection(uint16_t port, int receive_buffer = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const;
  // The socket, for tests that look at its TCP state or poll it.
  int fd() const;

  Reply Send(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& body = {}, unsigned version = 11);
  Reply Read(bool head = false);

  // Raw bytes, for tests of the wire itself; what a reply read left over
  // is read first. Write sends them all, false on an error. ReadSome waits
  // for at least one byte and returns up to `max`; "" means the stream has
  // ended, eof() then tells whether in an orderly close (not a reset or an
  // error). ReadToEnd reads until the stream ends or `max` bytes have come.
  // ReadUntil returns everything up to and with `delimiter`, or "" when the
  // stream ends first; what came after it stays for the next read.
  bool Write(std::string_view bytes);
  std::string ReadSome(size_t max = 4096);
  std::string ReadToEnd(size_t max = 1 << 20);
  std::string ReadUntil(std::string_view delimiter);
  bool eof() const;
  // Stops sending (a FIN), still reading.
  void ShutdownSend();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the server closes the connection before `bound` passes: a read
// then sees the end, or a reset, and no byte of an answer. The bound is
// reached only when the server never closes it.
bool ClosedByServer(Connection& c, std::chrono::milliseconds bound = std::chrono::seconds(5));

Reply Fetch(uint16_t port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends raw bytes and returns everything the server writes until it closes
// the connection (or until max_bytes have come).
std::string RawExchange(uint16_t port, const std::string& bytes, size_t max_bytes = 1 << 20);

}  // namespace korvane::http::testing
