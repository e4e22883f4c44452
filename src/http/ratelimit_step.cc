/*
 * Wraps a shared limiter as a request step; the step's copy keeps the limiter alive.
 */
#include "http/ratelimit_step.h"

namespace korvane::http {

Step Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Exchange& r) {
    if (!limiter) return;
    if (Status st = limiter->Get(); !st) {
      r.error = st.error();
      r.Fail(429);
    }
  };
}

}  // namespace korvane::http
