#include "procfs/parallel.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/mutex.h"
#include "base/worker_pool.h"
#include "procfs/batch.h"

namespace korvane::procfs {
namespace {

// One ParallelFor call. Shared with its helpers, so that a helper that starts
// after the call has returned still finds valid counters; such a helper finds
// no item left and never touches fn.
struct Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& f)
      : n(count), fn(&f), batch(ReadBatch::Current()) {}

  void RunItems() {
    // Helpers read the kernel files of the caller's gather; an item runs
    // only while the caller waits, so the batch is still there.
    BatchScope scope(batch);
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      (*fn)(i);
      MutexLock lock(mu);
      if (++done == n) cv.SignalAll();
    }
  }

  const std::size_t n;
  const std::function<void(std::size_t)>* fn;  // valid while done < n
  const ReadBatch* batch;                      // the same
  std::atomic<std::size_t> next{0};
  Mutex mu;
  CondVar cv;
  std::size_t done GUARDED_BY(mu) = 0;
};

}  // namespace

std::size_t PoolSize() { return SharedWorkers().size(); }

void ParallelFor(std::size_t n, std::size_t parallelism,
                 const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (parallelism <= 1 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  WorkerPool& pool = SharedWorkers();
  auto job = std::make_shared<Job>(n, fn);
  const std::size_t helpers = std::min({parallelism - 1, n - 1, pool.size()});
  for (std::size_t h = 0; h < helpers; ++h) pool.Post([job] { job->RunItems(); });
  job->RunItems();
  MutexLock lock(job->mu);
  job->cv.Wait(job->mu, [&]() REQUIRES(job->mu) { return job->done == n; });
}

}  // namespace korvane::procfs
