// Bounded parallel loops for the readers that visit many small per-CPU files.
// Work runs on the calling thread and on helpers from the process's worker
// pool, the one the scrapes' gathers run on; no thread is created per call.
// Safe to call from many threads at once, the pool's own workers included.
#pragma once

#include <cstddef>
#include <functional>

namespace korvane::procfs {

// The number of worker threads in the process's pool.
std::size_t PoolSize();

// Runs fn(0) .. fn(n - 1), each exactly once, on at most `parallelism`
// threads: the caller plus up to parallelism - 1 pool helpers. Returns when
// every call has returned. The caller keeps taking items itself until none is
// left and then waits only for items that helpers have already started, never
// for a helper that is still queued; so overlapping calls cannot deadlock even
// when every worker is busy, and a parallelism of 1 runs everything inline.
// fn must not throw; it is not called after ParallelFor returns.
void ParallelFor(std::size_t n, std::size_t parallelism,
                 const std::function<void(std::size_t)>& fn);

}  // namespace korvane::procfs
