// What the benchmarks need to scrape a running korvane over loopback: a
// kept-alive HTTP/1.1 client and the process figures of /proc/PID/status.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace korvane::bench {

// Bounds a single send or recv, not a whole reply: a server that keeps trickling bytes can take
// longer.
inline constexpr int kSocketTimeoutSeconds = 10;

// A "Name:   123 kB" field of /proc/PID/status, in KiB; -1 when absent.
inline long StatusField(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so "Rss" does not match a line starting "RssAnon:".
    // The size test comes first because it makes the index valid.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      // strtol skips the blanks before the number and stops at " kB".
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  // Also reached when the file cannot be opened, as after the process has exited.
  return -1;
}

// Check for the -1 of StatusField before converting: here it becomes about -0.001.
inline double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// Returns a connected blocking socket that the caller must close, or -1.
inline int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // After the timeout recv fails with EAGAIN, which Fill reports as a failure, so a stuck server
  // ends the request instead of hanging the benchmark.
  timeval tv{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Sends the small request at once instead of letting the kernel hold it back to merge it with
  // later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A minimal HTTP/1.1 client for one kept-alive connection: GET only, reads
// bodies framed by Content-Length or chunks.
class Client {
 public:
  // Opens nothing: Connect must succeed before the first Get, which otherwise fails on the
  // descriptor -1.
  explicit Client(uint16_t port) : port_(port) {}
  // A copy would close the same descriptor a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Also replaces a broken connection by a new one.
  bool Connect() {
    if (fd_ >= 0) ::close(fd_);
    // Bytes left from the old connection would be parsed as the head of the next reply.
    buf_.clear();
    fd_ = ConnectLoopback(port_);
    return fd_ >= 0;
  }

  // The body is stored as received, still compressed if content_encoding says so; that field is
  // empty when the header is absent.
  struct Reply {
    int status = 0;
    std::string content_encoding;
    std::string content_type;
    std::string body;
  };

  // False on any transport or framing failure.
  bool Get(bool gzip, Reply& r) { return GetWith(gzip ? "Accept-Encoding: gzip\r\n" : "", r); }

  // headers: further header lines, each ending in CRLF.
  bool GetWith(std::string_view headers, Reply& r) {
    std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    req += headers;
    req += "\r\n";
    // After a false return, part of a reply may remain in buf_ or on the socket, so call Connect
    // before the next request.
    if (!SendAll(req)) return false;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    const std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // "HTTP/1.1 200" is 12 characters with the status at offset 9, which the next line relies on.
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return false;
    r.status = std::atoi(head.c_str() + 9);
    r.content_encoding.clear();
    r.content_type.clear();
    r.body.clear();
    bool chunked = false;
    long length = -1;
    // Each pass takes the line after the CRLF at pos, which skips the status line. The blank line
    // was cut off with the head, so the last header has no CRLF and runs to the end.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      const size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names are case-insensitive. The cast to unsigned char matters because tolower is
      // undefined for negative values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) chunked = true;
      if (name == "content-length") length = std::strtol(value.c_str(), nullptr, 10);
      if (name == "content-encoding") r.content_encoding = value;
      if (name == "content-type") r.content_type = value;
    }
    if (!chunked) {
      if (length < 0) return false;  // the server always frames its bodies
      if (!Take(static_cast<size_t>(length), r.body)) return false;
      return true;
    }
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      // The size is hexadecimal, and parsing stops at the first other character: "1f4" followed by
      // CRLF is 500 bytes.
      const size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
      buf_.erase(0, eol + 2);
      if (size == 0) {
        // No trailers are sent: the empty line ends the body.
        while (buf_.size() < 2) {
          if (!Fill()) return false;
        }
        buf_.erase(0, 2);
        return true;
      }
      if (!Take(size, r.body)) return false;
      // Each chunk's data is followed by a CRLF that is not part of the body; left in place, it
      // would be read as an empty size line and end the body early.
      std::string crlf;
      if (!Take(2, crlf)) return false;
    }
  }

 private:
  bool SendAll(std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would kill the benchmark.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Appends whatever one recv delivers, waiting for it if needed. False on an error, a timeout or
  // the peer's close.
  bool Fill() {
    char tmp[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  // Moves exactly n bytes from the buffer to the end of out, which is how the chunks add up to one
  // body. On failure out is unchanged.
  bool Take(size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

  uint16_t port_;
  int fd_ = -1;
  // Received bytes not yet consumed; a recv can bring the head and part of the body together.
  std::string buf_;
};

// One kind of scrape: the request's extra headers and what the answer must carry.
struct Kind {
  const char* name;
  const char* headers;
  const char* content_encoding;
  const char* content_type_prefix;
};

// An empty content_encoding demands that the reply names none. The type is compared as a prefix,
// so parameters after it are accepted.
constexpr Kind kKinds[] = {
    {"text", "", "", "text/plain; version=0.0.4"},
    {"gzip", "Accept-Encoding: gzip\r\n", "gzip", "text/plain; version=0.0.4"},
    {"zstd", "Accept-Encoding: zstd\r\n", "zstd", "text/plain; version=0.0.4"},
    {"protobuf",
     "Accept: "
     "application/"
     "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited\r\n",
     "",
     "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
     "encoding=delimited"},
};

inline bool Answered(const Kind& k, const Client::Reply& r) {
  if (r.status != 200 || r.body.empty() || r.content_encoding != k.content_encoding) return false;
  if (r.content_type.compare(0, std::strlen(k.content_type_prefix), k.content_type_prefix) != 0)
    return false;
  // An uncompressed text body is whole when it ends its last line.
  if (std::string_view(k.name) == "text") return r.body.back() == '\n';
  // For the other kinds a non-empty body is enough here; GetWith has already checked its length or
  // chunks.
  return true;
}

}  // namespace korvane::bench
