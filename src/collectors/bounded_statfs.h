// BoundedStatfs: statfs(2) of many paths at once, waited for only up to a
// bound. A file system whose server is gone (NFS) or whose daemon is stuck
// (FUSE) keeps statfs asleep in the kernel for minutes, so the calls run on
// worker threads of this object and a caller stops waiting at the bound. A
// call past its bound is left to finish on its own; until it has, its path
// is not asked again, so there is at most one call per path, whatever the
// number of callers. Safe to share between threads. Destroying the object
// never waits for a call: the workers go when their calls return, and a
// process may end with one still asleep.
#pragma once

#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::collectors {

class BoundedStatfs {
 public:
  // What became of one path's call.
  enum class Outcome {
    kDone,       // stats holds the answer
    kFailed,     // err_no holds the error
    kTimedOut,   // the call did not return within the bound; it goes on
    kStillOut,   // an earlier call past its bound has not returned; none made
    kNotStarted  // no worker was free before the bound (too many calls asleep)
  };
  struct Answer {
    Outcome outcome = Outcome::kNotStarted;
    struct statfs stats {};
    int err_no = 0;
    // First report of a failure or a call past its bound since the path last
    // answered: the one a caller logs, so that a lasting fault is logged once.
    bool first = false;
  };

  explicit BoundedStatfs(std::chrono::nanoseconds timeout);
  ~BoundedStatfs();
  BoundedStatfs(const BoundedStatfs&) = delete;
  BoundedStatfs& operator=(const BoundedStatfs&) = delete;

  // Calls statfs on every path, on the workers, and waits for the answers no
  // longer than the bound in all. A path that a concurrent caller is already
  // asking shares that call. The answers are in the order of the paths.
  std::vector<Answer> StatAll(const std::vector<std::string>& paths);

 private:
  struct Shared;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::collectors
