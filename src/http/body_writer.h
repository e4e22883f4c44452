// Writes one response to a connection: a whole body at once, a streamed
// one piece by piece as its BodyStream hands the pieces out (chunked over
// HTTP/1.1, up to the close over HTTP/1.0). On the I/O thread; the pieces
// were encoded before, on the worker pool.
#pragma once

#include "base/result.h"
#include "http/request.h"
#include "http/stream.h"

namespace korvane::http {

// defaults go on the answer where the response does not set the header
// itself. A HEAD answer carries the headers alone. Fails with the stream's
// error text when the client has gone, or with the body stream's error,
// where the body is cut off.
asio::awaitable<Status> WriteResponse(Stream& stream, Response& response,
                                      const HeaderList& defaults, unsigned version, bool keep_alive,
                                      bool head);

}  // namespace korvane::http
