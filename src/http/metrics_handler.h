// The metrics handler: gathers the exposition registry, negotiates format and
// compression from the request's headers and streams the families through
// the encoder. It blocks while the collectors read their files, so the
// server runs it on the collection pool. The registry must outlive it.
#pragma once

#include "http/router.h"
#include "metrics/gather.h"

namespace korvane::http {

// Bytes the encoder gathers before the body goes out as one chunk.
inline constexpr size_t kMetricsChunkBytes = 32 * 1024;

Handler NewMetricsHandler(const metrics::ExpositionRegistry& registry);

}  // namespace korvane::http
