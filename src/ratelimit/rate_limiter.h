// RateLimiter: a token bucket that lets a burst of up to its size through and
// then one request per refill interval. Get never blocks and allocates
// nothing; it is safe to call from any number of threads while the refill
// task adds tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace korvane::ratelimit {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Takes one token without waiting; the error "rate limited" when empty.
  virtual Status Get() = 0;
  // Ends the timer and the refill task; nothing in the service calls it.
  virtual void Stop() = 0;
};

// Fails with "limit must be greater than zero" (size <= 0, checked first) or
// "invalid limit" (interval <= 0). The limiter starts full.
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval, int64_t size);

}  // namespace korvane::ratelimit
