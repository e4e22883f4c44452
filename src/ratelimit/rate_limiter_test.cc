#include "ratelimit/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace korvane::ratelimit {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand, so no figure depends on scheduling.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1'000'000);
  MonotonicClock Fn() const {
    return [ns = ns] { return std::chrono::nanoseconds(ns->load()); };
  }
  void Advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

int Drain(RateLimiter& l, int most = 1000) {
  int n = 0;
  while (n < most && l.Get()) ++n;
  return n;
}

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

TEST(RateLimiterTest, BurstThenOneTokenAtEachWholeInterval) {
  FakeClock clock;
  auto l = NewRateLimiter(500ms, 100, clock.Fn());
  ASSERT_TRUE(l);
  EXPECT_EQ(Drain(**l), 100);
  Status refused = (*l)->Get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "rate limited");
  clock.Advance(499ms);
  EXPECT_FALSE((*l)->Get()) << "a token before the first tick";
  clock.Advance(1ms);
  EXPECT_EQ(Drain(**l), 1);
  clock.Advance(1500ms);  // ticks 2, 3 and 4 have passed (at 1.0, 1.5, 2.0 s)
  EXPECT_EQ(Drain(**l), 3);
}

TEST(RateLimiterTest, NeverHoldsMoreThanItsSize) {
  FakeClock clock;
  auto l = NewRateLimiter(1ms, 3, clock.Fn());
  ASSERT_TRUE(l);
  clock.Advance(1h);  // millions of ticks on a full bucket
  EXPECT_EQ(Drain(**l), 3);
  clock.Advance(1h);  // and on an empty one
  EXPECT_EQ(Drain(**l), 3);
}

TEST(RateLimiterTest, StopEndsTheRefillsButKeepsTheTokensLeft) {
  FakeClock clock;
  auto l = NewRateLimiter(1s, 5, clock.Fn());
  ASSERT_TRUE(l);
  ASSERT_TRUE((*l)->Get());
  ASSERT_TRUE((*l)->Get());
  (*l)->Stop();
  (*l)->Stop();  // idempotent
  clock.Advance(10s);
  EXPECT_EQ(Drain(**l), 3);
}

TEST(RateLimiterTest, HugeSizesDoNotOverflow) {
  FakeClock clock;
  const int64_t max = std::numeric_limits<int64_t>::max();
  auto l = NewRateLimiter(1ns, max, clock.Fn());
  ASSERT_TRUE(l);
  EXPECT_EQ(Drain(**l, 1000), 1000);
  clock.Advance(std::chrono::nanoseconds(max / 2));
  EXPECT_EQ(Drain(**l, 1000), 1000);
}

TEST(RateLimiterTest, RefillsOnTheSteadyClock) {
  auto l = NewRateLimiter(20ms, 1);
  ASSERT_TRUE(l);
  ASSERT_TRUE((*l)->Get());
  bool got = false;
  for (int i = 0; i < 500 && !got; ++i) {
    std::this_thread::sleep_for(2ms);
    got = static_cast<bool>((*l)->Get());
  }
  EXPECT_TRUE(got);
}

TEST(RateLimiterTest, ConcurrentGetsNeverOverdraw) {
  FakeClock clock;
  auto l = NewRateLimiter(1ms, 1000, clock.Fn());
  ASSERT_TRUE(l);
  ASSERT_EQ(Drain(**l, 2000), 1000);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if ((*l)->Get()) passed.fetch_add(1);
        // Two threads move time on: 500 ticks in all, never enough to fill
        // the bucket, so each of them adds one token.
        if (t < 2 && i % 2 == 0) clock.Advance(1ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load() + Drain(**l), 500);
}

}  // namespace
}  // namespace korvane::ratelimit
