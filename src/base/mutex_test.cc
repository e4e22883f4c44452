#include "base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvane {
namespace {

struct Flag {
  Mutex mu;
  CondVar cv;
  bool set GUARDED_BY(mu) = false;
};

TEST(CondVarTest, WaitWakesWhenAnotherThreadSetsThePredicate) {
  Flag flag;
  std::thread setter([&] {
    MutexLock lock(flag.mu);
    flag.set = true;
    flag.cv.SignalAll();
  });
  {
    MutexLock lock(flag.mu);
    flag.cv.Wait(flag.mu, [&]() REQUIRES(flag.mu) { return flag.set; });
    EXPECT_TRUE(flag.set);
  }
  setter.join();
}

// The waits lend the caller's lock to the standard wait and must hand it
// back held: the caller's MutexLock unlocks it once, and the next locker
// gets in.
TEST(CondVarTest, TimedWaitsGiveUpAndLeaveTheLockToTheCaller) {
  Flag flag;
  {
    MutexLock lock(flag.mu);
    EXPECT_FALSE(flag.cv.WaitFor(flag.mu, std::chrono::milliseconds(1),
                                 [&]() REQUIRES(flag.mu) { return flag.set; }));
    EXPECT_FALSE(flag.cv.WaitUntil(flag.mu, std::chrono::steady_clock::now(),
                                   [&]() REQUIRES(flag.mu) { return flag.set; }));
    flag.set = true;
    EXPECT_TRUE(flag.cv.WaitFor(flag.mu, std::chrono::hours(1),
                                [&]() REQUIRES(flag.mu) { return flag.set; }));
  }
  std::thread other([&] {
    MutexLock lock(flag.mu);
    flag.set = false;
  });
  other.join();
  MutexLock lock(flag.mu);
  EXPECT_FALSE(flag.set);
}

}  // namespace
}  // namespace korvane
