#include <utility>

#include "expfmt/compress.h"
#include "expfmt/expfmt.h"
#include "expfmt/proto_format.h"
#include "expfmt/text_format.h"

namespace korvane::expfmt {
namespace {

// Room reserved up front in output(), enough for a typical small host's whole
// uncompressed text body, so that growing the buffer does not cost an
// allocation every few families. With compression, the scratch buffer that
// holds one family before it is compressed gets the same room, and the
// (much smaller) compressed output a quarter of it.
constexpr size_t kInitialOutputBytes = 32 * 1024;

class Encoder : public BodyEncoder {
 public:
  Encoder(const NegotiatedFormat& format, std::unique_ptr<Compressor> compressor)
      : format_(format.format), escaping_(format.escaping), compressor_(std::move(compressor)) {
    if (compressor_) {
      scratch_.reserve(kInitialOutputBytes);
      out_.reserve(kInitialOutputBytes / 4);
    } else {
      out_.reserve(kInitialOutputBytes);
    }
  }

  Status AddFamily(const metrics::MetricFamily& family) override {
    if (finished_) return Error("metric family added after the body was finished");
    if (!compressor_) return Append(out_, family);
    // Encoded into a scratch buffer that keeps its room between families,
    // then compressed into the output.
    scratch_.clear();
    if (Status st = Append(scratch_, family); !st) return st;
    return compressor_->Write(scratch_, out_);
  }

  Status Finish() override {
    if (finished_) return Error("body finished twice");
    finished_ = true;
    if (!compressor_) return {};
    return compressor_->Finish(out_);
  }

 private:
  Status Append(std::string& dst, const metrics::MetricFamily& family) {
    switch (format_) {
      case Format::Text:
        AppendTextFamily(dst, family, escaping_);
        return {};
      case Format::ProtoDelimited:
        AppendDelimitedFamily(dst, family);
        return {};
      case Format::ProtoText:
        AppendProtoTextFamily(dst, family, escaping_, false);
        return {};
      case Format::ProtoCompactText:
        AppendProtoTextFamily(dst, family, escaping_, true);
        return {};
    }
    return Error("unknown exposition format");
  }

  const Format format_;
  const Escaping escaping_;
  std::unique_ptr<Compressor> compressor_;  // null for identity
  std::string scratch_;
  bool finished_ = false;
};

// Stands in when no compressor can be made (zlib or zstd out of memory): every
// call reports that error, so the caller ends the response.
class FailedEncoder : public BodyEncoder {
 public:
  explicit FailedEncoder(Error error) : error_(std::move(error)) {}
  Status AddFamily(const metrics::MetricFamily&) override { return error_; }
  Status Finish() override { return error_; }

 private:
  Error error_;
};

}  // namespace

std::unique_ptr<BodyEncoder> NewBodyEncoder(const NegotiatedFormat& format, Encoding encoding,
                                            int gzip_level) {
  if (encoding == Encoding::Identity) return std::make_unique<Encoder>(format, nullptr);
  auto compressor = NewCompressor(encoding, gzip_level);
  if (!compressor) return std::make_unique<FailedEncoder>(std::move(compressor).error());
  return std::make_unique<Encoder>(format, std::move(*compressor));
}

std::string GatherErrorBody(const Error& error) {
  // Exact text, do not reword.
  std::string body = "An error has occurred while serving metrics:\n\n";
  body += error.text();
  body += '\n';
  return body;
}

}  // namespace korvane::expfmt
