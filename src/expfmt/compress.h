// Compressors for response bodies. A Compressor belongs to one response; it
// appends compressed bytes to the caller's buffer as they become ready. zstd
// streams as the body is written; gzip takes the whole body and compresses it
// in one call at Finish, which libdeflate does several times faster than a
// zlib stream for the same output.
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

// gzip at gzip_level (kMinGzipLevel..kMaxGzipLevel), or zstd at its fastest
// level; an error when the level is out of range or the library cannot make a
// stream (out of memory). Identity has no compressor.
Result<std::unique_ptr<Compressor>> NewCompressor(Encoding encoding,
                                                  int gzip_level = kDefaultGzipLevel);

}  // namespace korvane::expfmt
