// Streaming compressors for response bodies. A Compressor belongs to one
// response; it appends compressed bytes to the caller's buffer as they become
// ready. gzip streams come from a process-wide pool that is safe for
// concurrent use and go back to it when the compressor is destroyed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "expfmt/expfmt.h"

namespace korvane::expfmt {

class Compressor {
 public:
  virtual ~Compressor() = default;
  // Compresses data, appending whatever output is ready to out.
  virtual Status Write(std::string_view data, std::string& out) = 0;
  // Ends the stream, appending the rest of the output; call once.
  virtual Status Finish(std::string& out) = 0;
};

// gzip at the default level, or zstd at its fastest level; an error when the
// library cannot make a stream (out of memory). Identity has no compressor.
Result<std::unique_ptr<Compressor>> NewCompressor(Encoding encoding);

// Idle gzip streams kept for reuse; more than this are freed when returned,
// so a burst of concurrent scrapes does not pin their memory forever.
inline constexpr size_t kMaxIdleGzipStreams = 8;
size_t IdleGzipStreamsForTest();

}  // namespace korvane::expfmt
