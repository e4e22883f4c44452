#include "expfmt/compress.h"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <mutex>
#include <vector>

namespace korvane::expfmt {
namespace {

// Output is staged here before it is appended, so the caller's buffer grows
// only by what was actually produced.
constexpr size_t kStageBytes = 16 * 1024;

struct GzipStream {
  z_stream z{};
  char stage[kStageBytes];

  GzipStream() = default;
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() { deflateEnd(&z); }
};

class GzipPool {
 public:
  // A reset stream from the pool, or a new one; null when zlib cannot make one.
  std::unique_ptr<GzipStream> Get() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<GzipStream> s = std::move(idle_.back());
        idle_.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<GzipStream>();
    // 15 window bits plus 16 asks zlib for the gzip wrapper.
    if (deflateInit2(&s->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      s->z = z_stream{};  // nothing for deflateEnd to free
      return nullptr;
    }
    return s;
  }

  // Takes back a stream whose last use ended cleanly or not; it is reset here
  // so that a stream in the pool is always ready for a new response.
  void Put(std::unique_ptr<GzipStream> s) {
    if (deflateReset(&s->z) != Z_OK) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdleGzipStreams) idle_.push_back(std::move(s));
  }

  size_t Idle() {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

 private:
  std::mutex mu_;  // guards idle_
  std::vector<std::unique_ptr<GzipStream>> idle_;
};

GzipPool& Pool() {
  static GzipPool* pool = new GzipPool;  // never destroyed: responses may outlive main's statics
  return *pool;
}

class GzipCompressor : public Compressor {
 public:
  explicit GzipCompressor(std::unique_ptr<GzipStream> s) : s_(std::move(s)) {}
  ~GzipCompressor() override { Pool().Put(std::move(s_)); }

  Status Write(std::string_view data, std::string& out) override {
    return Run(data, Z_NO_FLUSH, out);
  }
  Status Finish(std::string& out) override { return Run({}, Z_FINISH, out); }

 private:
  Status Run(std::string_view data, int flush, std::string& out) {
    z_stream& z = s_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    while (true) {
      z.next_out = reinterpret_cast<Bytef*>(s_->stage);
      z.avail_out = static_cast<uInt>(kStageBytes);
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return Error(fmt::format("gzip: deflate failed ({})", rc));
      const size_t produced = kStageBytes - z.avail_out;
      out.append(s_->stage, produced);
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
        // No progress with room to spare: the stream cannot end (a fault).
        if (rc == Z_BUF_ERROR && produced == 0) return Error("gzip: deflate made no progress");
      } else if (z.avail_in == 0 && z.avail_out != 0) {
        return {};
      }
    }
  }

  std::unique_ptr<GzipStream> s_;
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

Result<std::unique_ptr<Compressor>> NewCompressor(Encoding encoding) {
  switch (encoding) {
    case Encoding::Gzip: {
      auto s = Pool().Get();
      if (!s) return Error("gzip: cannot make a deflate stream");
      return std::unique_ptr<Compressor>(std::make_unique<GzipCompressor>(std::move(s)));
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

size_t IdleGzipStreamsForTest() { return Pool().Idle(); }

}  // namespace korvane::expfmt
