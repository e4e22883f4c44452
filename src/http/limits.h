// How long a client may take and how many connections may be open at once:
// without them, clients that connect and send nothing (or half a request)
// hold descriptors for ever, and a scraper finds the door shut. Plain values
// and pure functions, safe from any thread; the server applies them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace korvane::http {

// The service's own descriptors beside connections and kept kernel files:
// standard streams, the log file and the one a rotation opens beside it, the
// listener, the I/O context's and the signal's descriptors, io_uring rings,
// files a gather opens afresh (those outside /proc and /sys), a web
// configuration or certificate being read again. A few dozen; the rest is
// headroom.
inline constexpr std::size_t kReservedDescriptors = 64;
// Below this a scraper, a health check and a person with a browser could
// not all be served; a derived cap is never lower.
inline constexpr std::size_t kMinConnections = 16;

inline constexpr std::chrono::nanoseconds kDefaultReadHeaderTimeout = std::chrono::seconds(10);
// Longer than any scrape interval in use, so a scraper's kept-alive
// connection is never the one that times out.
inline constexpr std::chrono::nanoseconds kDefaultIdleTimeout = std::chrono::minutes(5);
// Longer than any scrape timeout in use: a scraper on a LAN has its body
// within milliseconds, so only a reader that stalls ever meets it.
inline constexpr std::chrono::nanoseconds kDefaultWriteTimeout = std::chrono::minutes(1);

struct ConnectionLimits {
  // A new connection has this long to finish its TLS handshake, and then as
  // long again to send its first request's headers; a later request has it
  // from its first byte. A request body gets as long again after its headers.
  std::chrono::nanoseconds ReadHeaderTimeout = kDefaultReadHeaderTimeout;
  // A kept-alive connection waits this long for the first byte of its next
  // request.
  std::chrono::nanoseconds IdleTimeout = kDefaultIdleTimeout;
  // A response, headers and whole body, is written within this long of its
  // first byte, or its connection is reset. A total, not a limit on a pause:
  // a client reading a byte every few seconds must not hold a connection
  // (which stays busy, and so is never closed at the cap) for ever. The
  // gather before the first byte has bounds of its own and does not count.
  std::chrono::nanoseconds WriteTimeout = kDefaultWriteTimeout;
  // Most connections open at once; 0: what the open-file limit leaves once
  // kernel files and the service's own descriptors have their share.
  std::size_t MaxConnections = 0;
  // Descriptors kernel files may keep open from scrape to scrape, left out
  // of a derived cap.
  std::size_t KernelFileDescriptors = 0;
};

// The cap a limit of open_files leaves: less the kernel files' share and a
// fixed reserve for the service's own descriptors (the log and its rotation,
// the listener, files a gather opens afresh), within a floor and a ceiling.
std::size_t ConnectionCapFor(std::uint64_t open_files, std::size_t kernel_files);
// The cap in force: MaxConnections, or when 0 the one the process's soft
// RLIMIT_NOFILE leaves.
std::size_t ConnectionCap(const ConnectionLimits& limits);
// The process's soft RLIMIT_NOFILE (UINT64_MAX when unlimited or unknown).
std::uint64_t OpenFileLimit();

// The limits as the configuration file or the command line spells them:
// three durations ("10s", "5m") and a whole number.
struct WrittenLimits {
  std::string_view ReadHeaderTimeout;
  std::string_view IdleTimeout;
  std::string_view WriteTimeout;
  std::string_view MaxConnections;
};

// The durations must be longer than zero, the count 0 or more. Errors name
// the key and its flag: `invalid idleTimeout (--web.idle-timeout) "0s": it
// must be longer than zero`, `invalid readHeaderTimeout
// (--web.read-header-timeout) "x": time: invalid duration "x"`, `invalid
// maxConnections (--web.max-connections) "-1": it must be 0 (derived from the
// open-file limit) or a positive whole number`.
Result<ConnectionLimits> ParseConnectionLimits(const WrittenLimits& written,
                                               std::size_t kernel_files);

}  // namespace korvane::http
