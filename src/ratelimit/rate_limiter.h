// RateLimiter: a token bucket that lets a burst of up to its size through and
// then one request per refill interval. Tokens are counted by arithmetic on a
// monotonic clock when a request asks for one, so no thread or timer refills
// the bucket. Get never blocks and allocates nothing; it is safe to call from
// any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace korvane::ratelimit {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Takes one token without waiting; the error "rate limited" when empty.
  virtual Status Get() = 0;
  // Ends the refills: the tokens left can still be taken, no new one comes.
  // Nothing in the service calls it.
  virtual void Stop() = 0;
};

// The clock the bucket reads: time since an arbitrary fixed start, never
// going back.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

// Fails with "limit must be greater than zero" (size <= 0, checked first) or
// "invalid limit" (interval <= 0). The limiter starts full; a token is added
// at each whole interval after creation while the bucket is below its size.
// `now` defaults to the steady clock.
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval, int64_t size,
                                                    MonotonicClock now = nullptr);

}  // namespace korvane::ratelimit
