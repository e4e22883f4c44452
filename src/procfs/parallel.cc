#include "procfs/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::procfs {
namespace {

// Reads of /sys files are short system calls that keep a core busy; more
// workers than cores would only add switching.
std::size_t WorkerCount() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

class Pool {
 public:
  explicit Pool(std::size_t workers) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t size() const { return threads_.size(); }

  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;  // guards queue_ and stop_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Pool& SharedPool() {
  static Pool pool(WorkerCount());
  return pool;
}

// One ParallelFor call. Shared with its helpers, so that a helper that starts
// after the call has returned still finds valid counters; such a helper finds
// no item left and never touches fn.
struct Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& f) : n(count), fn(&f) {}

  void RunItems() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      (*fn)(i);
      std::lock_guard lock(mu);
      if (++done == n) cv.notify_all();
    }
  }

  const std::size_t n;
  const std::function<void(std::size_t)>* fn;  // valid while done < n
  std::atomic<std::size_t> next{0};
  std::mutex mu;  // guards done
  std::condition_variable cv;
  std::size_t done = 0;
};

}  // namespace

std::size_t PoolSize() { return SharedPool().size(); }

void ParallelFor(std::size_t n, std::size_t parallelism, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (parallelism <= 1 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  Pool& pool = SharedPool();
  auto job = std::make_shared<Job>(n, fn);
  const std::size_t helpers = std::min({parallelism - 1, n - 1, pool.size()});
  for (std::size_t h = 0; h < helpers; ++h) pool.Post([job] { job->RunItems(); });
  job->RunItems();
  std::unique_lock lock(job->mu);
  job->cv.wait(lock, [&] { return job->done == n; });
}

}  // namespace korvane::procfs
