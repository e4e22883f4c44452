#include "expfmt/compress.h"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zstd.h>

#include <memory>

namespace korvane::expfmt {
namespace {

// zstd output is staged here before it is appended, so the caller's buffer
// grows only by what was actually produced.
constexpr size_t kStageBytes = 16 * 1024;

struct DeflateFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread that compresses bodies, made on its first gzip
// response and kept: it takes up to 650 KiB (at level 6 and above; less
// below), too much to make per response and too much to keep one per
// concurrent response. Only the few threads that encode bodies ever hold
// one. The service uses one level throughout; a thread asked for another
// (only tests and benchmarks do) makes a new compressor.
libdeflate_compressor* ThreadCompressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, DeflateFree> c;
  thread_local int c_level = 0;
  if (c == nullptr || c_level != level) {
    c.reset(libdeflate_alloc_compressor(level));
    c_level = c ? level : 0;
  }
  return c.get();
}

class GzipCompressor : public Compressor {
 public:
  explicit GzipCompressor(int level) : level_(level) {}

  Status Write(std::string_view data, std::string& /*out*/) override {
    body_.append(data);
    return {};
  }

  Status Finish(std::string& out) override {
    libdeflate_compressor* c = ThreadCompressor(level_);
    if (c == nullptr) return Error("gzip: cannot make a compressor");
    const size_t at = out.size();
    out.resize(at + libdeflate_gzip_compress_bound(c, body_.size()));
    const size_t n =
        libdeflate_gzip_compress(c, body_.data(), body_.size(), out.data() + at, out.size() - at);
    // Cannot happen with room for the bound, but a short buffer must not
    // pass for an empty body.
    if (n == 0) {
      out.resize(at);
      return Error("gzip: compressed body larger than its bound");
    }
    out.resize(at + n);
    std::string().swap(body_);
    return {};
  }

 private:
  const int level_;
  std::string body_;  // the uncompressed body, until Finish
};

class ZstdCompressor : public Compressor {
 public:
  explicit ZstdCompressor(ZSTD_CCtx* cctx) : cctx_(cctx) {}
  ~ZstdCompressor() override { ZSTD_freeCCtx(cctx_); }
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  Status Write(std::string_view data, std::string& out) override {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{stage_, kStageBytes, 0};
      const size_t rc = ZSTD_compressStream2(cctx_, &o, &in, ZSTD_e_continue);
      if (ZSTD_isError(rc)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(rc)));
      out.append(stage_, o.pos);
    }
    return {};
  }

  Status Finish(std::string& out) override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    while (true) {
      ZSTD_outBuffer o{stage_, kStageBytes, 0};
      const size_t rc = ZSTD_compressStream2(cctx_, &o, &in, ZSTD_e_end);
      if (ZSTD_isError(rc)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(rc)));
      out.append(stage_, o.pos);
      if (rc == 0) return {};
    }
  }

 private:
  ZSTD_CCtx* cctx_;
  char stage_[kStageBytes];
};

}  // namespace

Result<std::unique_ptr<Compressor>> NewCompressor(Encoding encoding, int gzip_level) {
  switch (encoding) {
    case Encoding::Gzip: {
      if (gzip_level < kMinGzipLevel || gzip_level > kMaxGzipLevel)
        return Error(fmt::format("gzip: level {} is not within {}..{}", gzip_level, kMinGzipLevel,
                                 kMaxGzipLevel));
      if (ThreadCompressor(gzip_level) == nullptr) return Error("gzip: cannot make a compressor");
      return std::unique_ptr<Compressor>(std::make_unique<GzipCompressor>(gzip_level));
    }
    case Encoding::Zstd: {
      ZSTD_CCtx* cctx = ZSTD_createCCtx();
      if (cctx == nullptr) return Error("zstd: cannot make a compression context");
      // Level 1 is zstd's fastest standard level.
      const size_t rc = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
      if (ZSTD_isError(rc)) {
        ZSTD_freeCCtx(cctx);
        return Error(fmt::format("zstd: {}", ZSTD_getErrorName(rc)));
      }
      return std::unique_ptr<Compressor>(std::make_unique<ZstdCompressor>(cctx));
    }
    case Encoding::Identity:
      break;
  }
  return Error("identity has no compressor");
}

}  // namespace korvane::expfmt
