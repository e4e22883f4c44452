#include "procfs/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/worker_pool.h"

namespace korvane::procfs {
namespace {

TEST(ParallelForTest, RunsEveryItemOnceWithinTheBound) {
  for (std::size_t parallelism : {0u, 1u, 2u, 3u, 64u}) {
    SCOPED_TRACE(parallelism);
    constexpr std::size_t kItems = 200;
    std::vector<std::atomic<int>> runs(kItems);
    std::atomic<std::size_t> running{0}, peak{0};
    std::mutex mu;
    std::set<std::thread::id> threads;
    ParallelFor(kItems, parallelism, [&](std::size_t i) {
      const std::size_t now = ++running;
      for (std::size_t p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::yield();
      ++runs[i];
      --running;
    });
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(peak.load(), std::max<std::size_t>(parallelism, 1));
    EXPECT_LE(threads.size(), std::max<std::size_t>(parallelism, 1));
  }
  ParallelFor(0, 4, [](std::size_t) { ADD_FAILURE() << "no item to run"; });
}

// More overlapping calls than the pool has workers, each of whose items waits
// for an item of another call: this only finishes when callers run their own
// items instead of waiting for a free worker.
TEST(ParallelForTest, OverlappingCallsDoNotDeadlock) {
  const std::size_t callers = PoolSize() * 3;
  std::atomic<std::size_t> started{0};
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < callers; ++c) {
    threads.emplace_back([&] {
      ParallelFor(8, 8, [&](std::size_t i) {
        if (i == 0) {
          ++started;
          // Every caller reaches its first item before any finishes.
          while (started.load() < callers) std::this_thread::yield();
        }
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), callers);
}

// The scrapes' gathers run on the same pool as the helpers: a call from every
// worker at once, with no worker left to help, must still finish.
TEST(ParallelForTest, CallsFromEveryPoolWorkerDoNotDeadlock) {
  WorkerPool& pool = SharedWorkers();
  const std::size_t callers = pool.size();
  std::atomic<std::size_t> entered{0}, started{0};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t finished = 0;  // guarded by mu
  for (std::size_t c = 0; c < callers; ++c) {
    pool.Post([&] {
      // Every worker holds one of these tasks before any helper is queued.
      // Otherwise a helper could start on a worker ahead of a task still
      // queued and, by running that call's first item, wait for that very
      // task: a wait the items here make up, not one ParallelFor promises to
      // break.
      ++entered;
      while (entered.load() < callers) std::this_thread::yield();
      ParallelFor(8, 8, [&](std::size_t i) {
        if (i == 0) {
          ++started;
          // Every worker is inside a call before any call finishes.
          while (started.load() < callers) std::this_thread::yield();
        }
      });
      std::lock_guard lock(mu);
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  // Bounded, so a deadlock fails here rather than hang the suite; the
  // workers would then still use the locals, so end the process.
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == callers; })) {
    std::fprintf(stderr, "ParallelFor on every pool worker deadlocked\n");
    std::abort();
  }
  EXPECT_EQ(started.load(), callers);
}

}  // namespace
}  // namespace korvane::procfs
