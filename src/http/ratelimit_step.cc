#include "http/ratelimit_step.h"

namespace korvane::http {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& r) {
    if (!limiter) return;
    if (Status st = limiter->Get(); !st) {
      r.Error = st.error();
      r.Fail(429);
    }
  };
}

}  // namespace korvane::http
