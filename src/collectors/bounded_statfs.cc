#include "collectors/bounded_statfs.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/mutex.h"

namespace korvane::collectors {
namespace {

// A worker that has held one call this long while others wait in the queue
// is taken as asleep, and another worker starts: a newly hung file system
// delays the paths queued behind it by this much, once.
constexpr auto kStuckAfter = std::chrono::milliseconds(10);
// Idle workers kept for the next caller; any more end.
constexpr std::size_t kMaxIdleWorkers = 2;
// Workers at most, asleep ones included. One per hung mount is the price of
// never abandoning a call; past this many, the calls left in the queue are
// answered kNotStarted rather than costing one more thread each.
constexpr std::size_t kMaxWorkers = 64;

// One statfs call. Every field but path is guarded by Shared::mu.
struct Job {
  explicit Job(std::string p) : path(std::move(p)) {}
  const std::string path;
  bool started = false;
  bool done = false;
  bool overdue = false;  // a caller has stopped waiting for it
  int err_no = 0;
  struct statfs stats {};
};

}  // namespace

struct BoundedStatfs::Shared {
  struct PathState {
    std::shared_ptr<Job> running;  // the call in progress, if any
    bool failing = false;          // the last answer was no answer or an error
  };

  Mutex mu;      // guards everything below, and the jobs
  CondVar work;  // a job was queued, or the owner went
  CondVar answered;
  std::deque<std::shared_ptr<Job>> queue GUARDED_BY(mu);
  std::unordered_map<std::string, PathState> paths GUARDED_BY(mu);
  std::size_t workers GUARDED_BY(mu) = 0;
  std::size_t idle GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;

  // Starts one more worker, unless there are enough already or the system
  // refuses a thread (the queued calls then wait for the workers there are).
  // The worker has every signal blocked: signals belong to the threads that
  // handle them, and one arriving here would only cut a call short.
  void Spawn(const std::shared_ptr<Shared>& self) REQUIRES(mu) {
    if (workers >= kMaxWorkers) return;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread(Work, self).detach();
      ++workers;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // A worker: takes calls from the queue until it is one idle worker too
  // many, or the owner has gone. Holds the shared state, so the state
  // outlives the owner for as long as a call is asleep.
  static void Work(std::shared_ptr<Shared> s) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        MutexLock lock(s->mu);
        while (s->queue.empty()) {
          if (s->closed || s->idle >= kMaxIdleWorkers) {
            --s->workers;
            return;
          }
          ++s->idle;
          s->work.Wait(s->mu);
          --s->idle;
        }
        job = std::move(s->queue.front());
        s->queue.pop_front();
        job->started = true;
      }
      // statfs(2) on the path, never a descriptor: an open file under a mount
      // point would keep it busy, and an operator must be able to unmount it.
      // No retry on EINTR: a file system that answers EINTR every time would
      // keep a worker spinning.
      struct statfs st {};
      const int rc = ::statfs(job->path.c_str(), &st);
      const int e = errno;
      MutexLock lock(s->mu);
      job->done = true;
      job->err_no = rc == 0 ? 0 : e;
      job->stats = st;
      if (auto it = s->paths.find(job->path); it != s->paths.end() && it->second.running == job) {
        it->second.running.reset();
      }
      // Callers wait for all of their calls, so they are woken once the
      // queue has run dry, not at every answer: one wake-up per scrape. A
      // caller answered while other callers' calls still wait in the queue
      // learns it then, or at its next look, kStuckAfter later at most.
      if (s->queue.empty()) s->answered.SignalAll();
    }
  }
};

BoundedStatfs::BoundedStatfs(std::chrono::nanoseconds timeout)
    : timeout_(timeout), shared_(std::make_shared<Shared>()) {}

BoundedStatfs::~BoundedStatfs() {
  MutexLock lock(shared_->mu);
  shared_->closed = true;
  shared_->queue.clear();
  shared_->work.SignalAll();
}

std::vector<BoundedStatfs::Answer> BoundedStatfs::StatAll(const std::vector<std::string>& paths) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::vector<Answer> answers(paths.size());
  std::vector<std::shared_ptr<Job>> jobs(paths.size());
  Shared& s = *shared_;
  MutexLock lock(s.mu);

  bool queued = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Shared::PathState& state = s.paths[paths[i]];
    if (state.running && state.running->overdue) {
      answers[i].outcome = Outcome::kStillOut;
      continue;
    }
    if (!state.running) {
      state.running = std::make_shared<Job>(paths[i]);
      s.queue.push_back(state.running);
      queued = true;
    }
    jobs[i] = state.running;
  }
  if (queued) {
    s.work.SignalAll();
    if (s.idle == 0) s.Spawn(shared_);
  }

  const auto all_done = [&]() REQUIRES(s.mu) {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return !j || j->done; });
  };
  while (!all_done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    s.answered.WaitUntil(s.mu, std::min(deadline, now + kStuckAfter), all_done);
    if (!s.queue.empty() && s.idle == 0) s.Spawn(shared_);
  }

  for (std::size_t i = 0; i < paths.size(); ++i) {
    Answer& a = answers[i];
    // Looked up afresh: a concurrent caller may have dropped the entry of a
    // finished call while this one waited.
    Shared::PathState& state = s.paths[paths[i]];
    if (const std::shared_ptr<Job>& job = jobs[i]; !job) {
      // kStillOut, set above
    } else if (job->done) {
      a.outcome = job->err_no == 0 ? Outcome::kDone : Outcome::kFailed;
      a.stats = job->stats;
      a.err_no = job->err_no;
    } else if (job->started) {
      a.outcome = Outcome::kTimedOut;
      job->overdue = true;
    } else {
      // Never reached a worker: taken back, so the next caller asks afresh.
      a.outcome = Outcome::kNotStarted;
      std::erase(s.queue, job);
      if (state.running == job) state.running.reset();
    }
    if (a.outcome == Outcome::kDone) {
      state.failing = false;
    } else {
      a.first = !state.failing;
      state.failing = true;
    }
  }

  // Forget paths no longer asked (mounts come and go), but never a call in
  // progress: that would let its path be asked twice.
  const std::unordered_set<std::string_view> asked(paths.begin(), paths.end());
  std::erase_if(s.paths, [&](const auto& entry) {
    return !entry.second.running && !asked.contains(entry.first);
  });
  return answers;
}

}  // namespace korvane::collectors
