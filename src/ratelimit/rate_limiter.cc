#include "ratelimit/rate_limiter.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace korvane::ratelimit {
namespace {

__extension__ using Wide = __int128;  // g++ and clang both have it; -Wpedantic does not

// The bucket's whole state is one number, the tick at which it was (or will
// be) last empty: at tick k it holds min(size, k - empty_tick) tokens, where
// tick k falls k whole intervals after creation. Taking a token moves the
// empty tick one forward, from no further back than k - size so that ticks
// that fell on a full bucket are not saved up. One compare-and-swap per Get;
// no token is handed out twice.
class TokenBucket : public RateLimiter {
 public:
  TokenBucket(std::chrono::nanoseconds interval, int64_t size, MonotonicClock now)
      : interval_(interval.count()),
        size_(size),
        now_(std::move(now)),
        start_(now_().count()),
        empty_tick_(-size) {}

  Status Get() override {
    const int64_t tick = currentTick();
    int64_t empty = empty_tick_.load(std::memory_order_relaxed);
    for (;;) {
      // 128 bits: a size near 2^63 must not overflow the subtraction.
      const Wide tokens = std::min<Wide>(size_, Wide{tick} - empty);
      if (tokens <= 0) return Error("rate limited");  // exact text, do not reword
      const int64_t from = std::max(empty, tick - size_);
      if (empty_tick_.compare_exchange_weak(empty, from + 1, std::memory_order_acq_rel)) return {};
    }
  }

  void Stop() override {
    int64_t open = kRunning;
    stop_tick_.compare_exchange_strong(open, currentTick(), std::memory_order_acq_rel);
  }

 private:
  static constexpr int64_t kRunning = std::numeric_limits<int64_t>::max();

  int64_t currentTick() const {
    const int64_t elapsed = std::max<int64_t>(0, now_().count() - start_);
    return std::min(elapsed / interval_, stop_tick_.load(std::memory_order_acquire));
  }

  const int64_t interval_;  // ns, > 0
  const int64_t size_;      // > 0
  const MonotonicClock now_;
  const int64_t start_;  // ns on now_'s scale
  std::atomic<int64_t> empty_tick_;
  std::atomic<int64_t> stop_tick_{kRunning};
};

std::chrono::nanoseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval, int64_t size,
                                                    MonotonicClock now) {
  // Exact texts, do not reword; the size test comes first.
  if (size <= 0) return Error("limit must be greater than zero");
  if (interval <= std::chrono::nanoseconds::zero()) return Error("invalid limit");
  if (!now) now = SteadyNow;
  return std::shared_ptr<RateLimiter>(
      std::make_shared<TokenBucket>(interval, size, std::move(now)));
}

}  // namespace korvane::ratelimit
