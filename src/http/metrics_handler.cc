#include "http/metrics_handler.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <optional>
#include <string>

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

// An encoded body, handed out chunk by chunk.
class EncodedBody : public BodyStream {
 public:
  EncodedBody(std::vector<std::string> chunks, std::optional<Error> error, bool large)
      : chunks_(std::move(chunks)), error_(std::move(error)), large_(large) {}

  // Runs once the server has written (or given up on) the body.
  ~EncodedBody() override {
    if (!large_) return;
    std::vector<std::string>().swap(chunks_);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

  Result<bool> Next(std::string& out) override {
    // The error comes only once every chunk has been handed out (and so
    // written): a caller drops what an error comes with.
    if (next_ == chunks_.size()) {
      if (error_) return *error_;
      return false;
    }
    std::string& chunk = chunks_[next_++];
    if (out.empty()) {
      out.swap(chunk);
    } else {
      out += chunk;
    }
    // Written chunks give their memory back as the body goes out.
    std::string().swap(chunk);
    return next_ < chunks_.size() || error_.has_value();
  }

 private:
  std::vector<std::string> chunks_;
  std::optional<Error> error_;  // reported after the last chunk
  size_t next_ = 0;
  bool large_;
};

}  // namespace

std::unique_ptr<BodyStream> EncodeBody(std::vector<metrics::MetricFamily> families,
                                       std::unique_ptr<expfmt::BodyEncoder> encoder) {
  const bool large = CountSamples(families) > kTrimAfterSamples;
  std::vector<std::string> chunks;
  std::optional<Error> error;
  std::string& ready = encoder->output();
  size_t next = 0;
  // A chunk closes once it holds kMetricsChunkBytes or the body is finished;
  // a failure drops the chunk it was filling, so the client gets whole
  // chunks and then a cut.
  for (bool more = true; more && !error;) {
    while (next < families.size() && ready.size() < kMetricsChunkBytes) {
      if (Status st = encoder->AddFamily(families[next]); !st) {
        error = st.error();
        break;
      }
      // The family's bytes are in the encoder now; let its samples go.
      families[next++] = metrics::MetricFamily{};
    }
    if (error) break;
    if (next == families.size()) {
      if (Status st = encoder->Finish(); !st) {
        error = st.error();
        break;
      }
      more = false;
    }
    if (!ready.empty()) {
      chunks.push_back(std::move(ready));
      ready = std::string();
    }
  }
  // Everything is encoded: the families and the encoder's buffers go before
  // the body is written.
  std::vector<metrics::MetricFamily>().swap(families);
  encoder.reset();
  return std::make_unique<EncodedBody>(std::move(chunks), std::move(error), large);
}

Handler NewMetricsHandler(const metrics::ExpositionRegistry& registry, int gzip_level,
                          std::function<void()> encoding_started) {
  return [&registry, gzip_level,
          encoding_started = std::move(encoding_started)](const HttpRequest& request) {
    metrics::Gathered gathered = registry.Gather();
    if (gathered.error) {
      // Nothing of the samples goes out, not even in part.
      return PlainError(500, expfmt::GatherErrorBody(*gathered.error));
    }
    expfmt::NegotiatedFormat format =
        expfmt::NegotiateFormat(request.Header("Accept").value_or(""));
    std::vector<std::string_view> encodings = request.Headers("Accept-Encoding");
    expfmt::Encoding encoding = expfmt::NegotiateEncoding(encodings);
    Response r;
    r.SetHeader("Content-Type", format.content_type);
    if (encoding != expfmt::Encoding::Identity) {
      r.SetHeader("Content-Encoding", std::string(expfmt::EncodingName(encoding)));
    }
    // HEAD sends the headers alone: nothing to encode.
    if (request.method == "HEAD") {
      r.stream = std::make_unique<EncodedBody>(std::vector<std::string>{}, std::nullopt,
                                               CountSamples(gathered.families) > kTrimAfterSamples);
      return r;
    }
    if (encoding_started) encoding_started();
    r.stream = EncodeBody(std::move(gathered.families),
                          expfmt::NewBodyEncoder(format, encoding, gzip_level));
    return r;
  };
}

}  // namespace korvane::http
