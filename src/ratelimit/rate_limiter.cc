#include "ratelimit/rate_limiter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvane::ratelimit {
namespace {

// Tokens carry no data, so the bounded token queue is a counter between 0 and
// the bucket size: taking and adding are each one compare-and-swap, lock-free
// and allocation-free, and no token is handed out twice.
class TokenBucket : public RateLimiter {
 public:
  TokenBucket(std::chrono::nanoseconds interval, int64_t size)
      : limit_(interval), capacity_(size), tokens_(size) {
    refill_ = std::thread([this] { startRefreshTokens(); });
  }
  ~TokenBucket() override { Stop(); }

  Status Get() override {
    int64_t n = tokens_.load(std::memory_order_relaxed);
    while (n > 0) {
      if (tokens_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return {};
    }
    return Error("rate limited");  // exact text, do not reword
  }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    if (refill_.joinable() && refill_.get_id() != std::this_thread::get_id()) refill_.join();
  }

  int64_t TokensForTest() const { return tokens_.load(); }

 private:
  // One tick per interval, the first one interval after creation. A tick that
  // falls due while the loop is late is not made up: the next one is planned
  // from the moment the previous one was handled.
  void startRefreshTokens() {
    std::unique_lock lock(mu_);
    auto next = std::chrono::steady_clock::now() + limit_;
    while (!stopped_) {
      if (cv_.wait_until(lock, next, [this] { return stopped_; })) return;
      AddToken();
      const auto now = std::chrono::steady_clock::now();
      next += limit_;
      if (next <= now) next = now + limit_;
    }
  }

  void AddToken() {
    int64_t n = tokens_.load(std::memory_order_relaxed);
    while (n < capacity_) {
      if (tokens_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return;
    }
    // Full: the token is dropped.
  }

  const std::chrono::nanoseconds limit_;
  const int64_t capacity_;
  std::atomic<int64_t> tokens_;
  std::mutex mu_;  // guards stopped_; the refill task sleeps on cv_
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread refill_;
};

}  // namespace

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval, int64_t size) {
  // Exact texts, do not reword; the size test comes first.
  if (size <= 0) return Error("limit must be greater than zero");
  if (interval <= std::chrono::nanoseconds::zero()) return Error("invalid limit");
  return std::shared_ptr<RateLimiter>(std::make_shared<TokenBucket>(interval, size));
}

}  // namespace korvane::ratelimit
