/*
 * Sends one response over a stream, taking one of two paths. A response with a complete body goes
 * out in a single message; one with a stream sends its header first and then pulls pieces until
 * the source says it is done. Both paths fill in headers the same way, and a HEAD request gets the
 * header alone. A failed write ends the work with an error.
 */
#include "http/body_writer.h"

#include <boost/beast/http.hpp>
#include <string>
#include <tuple>

namespace korvane::http {

namespace bhttp = boost::beast::http;

asio::awaitable<Status> WriteResponse(Stream& stream, Response& response,
                                      const HeaderList& defaults, unsigned version, bool keep_alive,
                                      bool head) {
  // Defaults go in after the response's own headers and only where the name is still absent, so
  // the response wins.
  auto fill = [&](auto& message) {
    for (auto& [name, value] : response.headers) message.set(name, value);
    for (const auto& [name, value] : defaults) {
      if (message.find(name) == message.end()) message.set(name, value);
    }
    message.keep_alive(keep_alive);
  };
  auto status = static_cast<bhttp::status>(response.status);
  if (!response.stream) {
    if (head) {
      bhttp::response<bhttp::empty_body> message(status, version);
      fill(message);
      // HEAD reports the length the body would have had, though no body is sent.
      message.content_length(response.body.size());
      auto [ec, n] = co_await bhttp::async_write(stream, message, kToken);
      if (ec) co_return Error(Reason(ec));
    } else {
      bhttp::response<bhttp::string_body> message(status, version, std::move(response.body));
      fill(message);
      // Comes after fill, so the length is set from the actual body.
      message.prepare_payload();
      auto [ec, n] = co_await bhttp::async_write(stream, message, kToken);
      if (ec) co_return Error(Reason(ec));
    }
    co_return Status{};
  }

  // A streamed body goes out in chunks; HTTP/1.0 has none, so there the body
  // runs until the connection closes.
  bool chunked = version >= 11;
  bhttp::response<bhttp::empty_body> message(status, version);
  fill(message);
  if (chunked) {
    message.chunked(true);
  } else {
    // Overrides what fill set: without chunks or a length, only closing marks the end of the body.
    message.keep_alive(false);
  }
  bhttp::response_serializer<bhttp::empty_body> serializer(message);
  {
    auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kToken);
    if (ec) co_return Error(Reason(ec));
  }
  if (head) co_return Status{};
  std::string chunk;
  for (;;) {
    chunk.clear();
    Result<bool> more = response.stream->Next(chunk);
    // Leaves without the last chunk, so a client reading chunks can tell that the body was cut
    // short.
    if (!more) co_return more.error();
    // An empty piece must not be sent: a chunk of size zero means the end of the body.
    if (!chunk.empty()) {
      error_code ec;
      if (chunked) {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(chunk)), kToken);
      } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, asio::buffer(chunk), kToken);
      }
      // The client has gone: stop here, quietly.
      if (ec) co_return Error(Reason(ec));
    }
    // Tested after the write, because the final call may deliver bytes too.
    if (!*more) break;
  }
  if (chunked) {
    auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk_last(), kToken);
    if (ec) co_return Error(Reason(ec));
  }
  co_return Status{};
}

}  // namespace korvane::http
