// Reads compressed response bodies back in tests: a gzip member or a zstd
// frame, whole and with nothing after it, or nothing at all.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvane::testing {

// The bytes of one whole gzip member; none when the stream is broken, cut
// short or followed by more bytes.
inline std::optional<std::string> Gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;  // gzip wrapper only
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The bytes of zstd frames that end exactly where the input does; none when
// a frame is broken or cut short.
inline std::optional<std::string> Unzstd(std::string_view in) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  char buf[16384];
  size_t rc = 1;
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(rc)) break;
    out.append(buf, output.pos);
  }
  ZSTD_freeDCtx(d);
  if (rc != 0) return std::nullopt;  // an error, or a frame not yet finished
  return out;
}

// A body sent with this Content-Encoding ("" and "identity": as it is).
inline std::optional<std::string> Decompress(std::string_view content_encoding,
                                             std::string_view body) {
  if (content_encoding.empty() || content_encoding == "identity") return std::string(body);
  if (content_encoding == "gzip") return Gunzip(body);
  if (content_encoding == "zstd") return Unzstd(body);
  return std::nullopt;
}

}  // namespace korvane::testing
