#include "http/metrics_handler.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "expfmt/expfmt.h"

namespace korvane::http {
namespace {

// A gather of more samples than this (a normal host sends a few thousand)
// leaves tens of megabytes of freed heap behind that malloc keeps for
// later; once its body is gone that memory goes back to the system.
constexpr size_t kTrimAfterSamples = 16 * 1024;

size_t CountSamples(const std::vector<metrics::MetricFamily>& families) {
  size_t n = 0;
  for (const metrics::MetricFamily& f : families) n += f.samples.size();
  return n;
}

// Feeds families to the encoder until a chunk's worth of bytes is ready.
class FamilyStream : public BodyStream {
 public:
  FamilyStream(std::vector<metrics::MetricFamily> families,
               std::unique_ptr<expfmt::BodyEncoder> encoder)
      : families_(std::move(families)),
        encoder_(std::move(encoder)),
        large_(CountSamples(families_) > kTrimAfterSamples) {}

  // Runs once the server has written (or given up on) the body, so the
  // body's buffers are freed already.
  ~FamilyStream() override {
    if (!large_) return;
    // The members' memory is what is to be given back: free it first.
    std::vector<metrics::MetricFamily>().swap(families_);
    encoder_.reset();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

  Result<bool> Next(std::string& out) override {
    std::string& ready = encoder_->output();
    while (next_ < families_.size() && ready.size() < kMetricsChunkBytes) {
      if (Status st = encoder_->AddFamily(families_[next_]); !st) return st.error();
      // The family's bytes are in the encoder now; let its samples go.
      families_[next_++] = metrics::MetricFamily{};
    }
    bool more = true;
    if (next_ == families_.size()) {
      if (Status st = encoder_->Finish(); !st) return st.error();
      more = false;
    }
    if (out.empty()) {
      out.swap(ready);  // hands over the buffer and takes the caller's spare one
    } else {
      out += ready;
    }
    ready.clear();
    return more;
  }

 private:
  std::vector<metrics::MetricFamily> families_;
  std::unique_ptr<expfmt::BodyEncoder> encoder_;
  size_t next_ = 0;
  bool large_;
};

}  // namespace

Handler NewMetricsHandler(const metrics::ExpositionRegistry& registry) {
  return [&registry](const HttpRequest& request) {
    metrics::Gathered gathered = registry.Gather();
    if (gathered.error) {
      // Nothing of the samples goes out, not even in part.
      return PlainError(500, expfmt::GatherErrorBody(*gathered.error));
    }
    expfmt::NegotiatedFormat format = expfmt::NegotiateFormat(request.Header("Accept").value_or(""));
    std::vector<std::string_view> encodings = request.Headers("Accept-Encoding");
    expfmt::Encoding encoding = expfmt::NegotiateEncoding(encodings);
    Response r;
    r.SetHeader("Content-Type", format.content_type);
    if (encoding != expfmt::Encoding::Identity) {
      r.SetHeader("Content-Encoding", std::string(expfmt::EncodingName(encoding)));
    }
    r.stream = std::make_unique<FamilyStream>(std::move(gathered.families),
                                              expfmt::NewBodyEncoder(format, encoding));
    return r;
  };
}

}  // namespace korvane::http
