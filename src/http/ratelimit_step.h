// The rate-limit request step: one token per request from a RateLimiter,
// 429 "rate limited" when the bucket is empty. Safe from any thread, as the
// limiter is.
#pragma once

#include <memory>

#include "http/request.h"
#include "ratelimit/rate_limiter.h"

namespace korvane::http {

// Over no limiter (it could not be built) the step lets every request pass.
Step Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace korvane::http
