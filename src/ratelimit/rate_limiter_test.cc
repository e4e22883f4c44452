#include "ratelimit/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvane::ratelimit {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiterTest, RefusesBadArguments) {
  struct Case {
    std::chrono::nanoseconds interval;
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {1s, 0, "limit must be greater than zero"},
      {0s, 0, "limit must be greater than zero"},  // the size test comes first
      {-1s, -5, "limit must be greater than zero"},
      {0s, 100, "invalid limit"},
      {-1ns, 1, "invalid limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto l = NewRateLimiter(c.interval, c.size);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message, c.want);
  }
}

TEST(RateLimiterTest, BurstThenOnePerInterval) {
  auto l = NewRateLimiter(500ms, 100);
  ASSERT_TRUE(l);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE((*l)->Get()) << i;
  Status refused = (*l)->Get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "rate limited");
  // Within a generous bound a refill arrives; exactly one token per tick.
  bool got = false;
  for (int i = 0; i < 300 && !got; ++i) {
    std::this_thread::sleep_for(10ms);
    got = static_cast<bool>((*l)->Get());
  }
  EXPECT_TRUE(got);
  EXPECT_FALSE((*l)->Get());
  (*l)->Stop();
}

TEST(RateLimiterTest, NeverHoldsMoreThanItsSize) {
  auto l = NewRateLimiter(1ms, 3);
  ASSERT_TRUE(l);
  std::this_thread::sleep_for(50ms);  // many ticks on a full bucket
  int passed = 0;
  while ((*l)->Get() && passed < 100) ++passed;
  // A tick may land while we drain, so allow one more than the size.
  EXPECT_GE(passed, 3);
  EXPECT_LE(passed, 4);
  (*l)->Stop();
  (*l)->Stop();  // idempotent
}

TEST(RateLimiterTest, ConcurrentGetsNeverOverdraw) {
  auto l = NewRateLimiter(1h, 1000);
  ASSERT_TRUE(l);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if ((*l)->Get()) passed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1000);
}

}  // namespace
}  // namespace korvane::ratelimit
