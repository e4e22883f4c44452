// The exposition side of a scrape: choosing the format and the compression
// from the request headers, and encoding gathered families into a body that
// can be sent piece by piece. Nothing here knows about sockets. Functions are
// pure; a BodyEncoder belongs to one response.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "metrics/gather.h"

namespace korvane::expfmt {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };
enum class Escaping { Underscores, Dots, Values, AllowUTF8 };

struct NegotiatedFormat {
  Format format = Format::Text;
  Escaping escaping = Escaping::Underscores;
  // The Content-Type header value, e.g.
  // "text/plain; version=0.0.4; charset=utf-8; escaping=underscores".
  std::string content_type;
};

// From the Accept header (empty when absent). Never fails, never throws.
NegotiatedFormat NegotiateFormat(std::string_view accept);

enum class Encoding { Identity, Gzip, Zstd };

// From every Accept-Encoding header line of the request (none when absent).
// A best quality of exactly 0 gives Identity.
Encoding NegotiateEncoding(std::span<const std::string_view> accept_encoding_lines);

// "identity", "gzip" or "zstd": the Content-Encoding value (none for identity).
std::string_view EncodingName(Encoding encoding);

// Encodes families one at a time in the chosen format and compression. The
// bytes ready to send accumulate in output(); the caller sends and clears
// them whenever it likes (for instance once they pass a chunk size), so the
// whole body is never held in memory. gzip compressors come from a process-
// wide pool and go back to it when the encoder is destroyed.
class BodyEncoder {
 public:
  virtual ~BodyEncoder() = default;
  virtual Status AddFamily(const metrics::MetricFamily& family) = 0;
  // Finishes the compressed stream, if any; call once, after the last family.
  virtual Status Finish() = 0;
  std::string& output() { return out_; }

 protected:
  std::string out_;
};

// gzip levels the service accepts, and the one it uses unless told: on a
// scrape's text libdeflate's level 1 takes about a quarter of the CPU of
// level 6 for some 7% more bytes, and Prometheus asks for gzip at every
// scrape (bench/large_host_bench --only gzip prints the table).
inline constexpr int kMinGzipLevel = 1, kMaxGzipLevel = 9;
inline constexpr int kDefaultGzipLevel = 1;

// Never null. When no compressor can be made (zlib or zstd out of memory)
// the encoder's AddFamily and Finish report that error, so the response ends
// as after any other encoding failure. AddFamily or Finish after Finish is
// an error and writes nothing. gzip_level applies to gzip only and must lie
// within kMinGzipLevel..kMaxGzipLevel.
std::unique_ptr<BodyEncoder> NewBodyEncoder(const NegotiatedFormat& format, Encoding encoding,
                                            int gzip_level = kDefaultGzipLevel);

// The body of the 500 answer to a failed gather:
// "An error has occurred while serving metrics:\n\n" + text + "\n".
std::string GatherErrorBody(const Error& error);

}  // namespace korvane::expfmt
