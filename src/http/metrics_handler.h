// The metrics handler: gathers the exposition registry, negotiates format and
// compression from the request's headers and encodes the families into the
// body. It blocks while the collectors read their files and while the body
// is encoded and compressed, so the server runs it on the worker pool; the
// I/O thread only writes out the finished chunks. The registry must outlive
// it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "expfmt/expfmt.h"
#include "http/router.h"
#include "metrics/gather.h"

namespace korvane::http {

// Bytes the encoder gathers before they make one chunk of the body.
inline constexpr size_t kMetricsChunkBytes = 32 * 1024;

// Encodes every family at once and returns the body as chunks to be written
// in order. When encoding fails part-way, the chunks finished before the
// failure are written and then the stream reports the encoder's error, so the
// client sees a body cut short, never a wrong one.
std::unique_ptr<BodyStream> EncodeBody(std::vector<metrics::MetricFamily> families,
                                       std::unique_ptr<expfmt::BodyEncoder> encoder);

// encoding_started, when set, runs on the handler's thread just before the
// body is encoded (tests hold the encoding there). gzip bodies are
// compressed at gzip_level (expfmt::kMinGzipLevel..kMaxGzipLevel).
Handler NewMetricsHandler(const metrics::ExpositionRegistry& registry,
                          int gzip_level = expfmt::kDefaultGzipLevel,
                          std::function<void()> encoding_started = {});

}  // namespace korvane::http
