// The process's one pool of worker threads: the gathers and body encoding of
// scrapes and the helpers of parallel file reads all run on it. Made on first
// use and kept until the process ends; no thread is created per task.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace korvane {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers);
  // Runs the tasks already queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }
  // Queues the task; tasks start in the order they were posted.
  void Post(std::function<void()> task);

 private:
  void Work();

  Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool: one worker per core, at least 2 and at most 8.
// A task that waits for other tasks of the pool must be able to do their
// work itself (as ParallelFor does), or a full pool deadlocks.
WorkerPool& SharedWorkers();

}  // namespace korvane
