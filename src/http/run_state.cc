/*
 * Keeps a server's progress in a few fields under one mutex. listening_ settles when Listen has
 * run, phase_ decides who may serve or stop, and listener_closed_ and drained_ record how far a
 * stop has got. No wait looks at phase_, so methods that change it alone signal nobody.
 */
#include "http/run_state.h"

namespace korvane::http {

Status RunState::Listen(const std::function<Result<Bound>()>& open) {
  Status st;
  {
    MutexLock lock(mu_);
    if (phase_ == Phase::Closed) {
      st = Error("http: Server closed");
    } else if (Result<Bound> bound = open(); bound) {
      bound_ = std::move(*bound);
    } else {
      st = bound.error();
    }
    // Set on the closed path too, so waiters are released instead of running into their timeout.
    listening_ = st ? Listening::Yes : Listening::Failed;
  }
  changed_.SignalAll();
  return st;
}

uint16_t RunState::Port() const {
  MutexLock lock(mu_);
  return bound_.port;
}

std::string RunState::BoundAddress() const {
  MutexLock lock(mu_);
  return bound_.address;
}

uint16_t RunState::WaitListening(std::chrono::milliseconds timeout) const {
  MutexLock lock(mu_);
  changed_.WaitFor(mu_, timeout,
                   [this]() REQUIRES(mu_) { return listening_ != Listening::Pending; });
  return listening_ == Listening::Yes ? bound_.port : 0;
}

Result<bool> RunState::Start() {
  MutexLock lock(mu_);
  // Tested first: a server closed before Listen would otherwise get the "not listening" error.
  if (phase_ == Phase::Closed) return false;
  if (listening_ != Listening::Yes) return Error("http: Server not listening");
  phase_ = Phase::Serving;
  return true;
}

bool RunState::Closed() const {
  MutexLock lock(mu_);
  return phase_ == Phase::Closed;
}

bool RunState::CloseUnserved(const std::function<void()>& close) {
  MutexLock lock(mu_);
  // Closed passes as well, so a repeated stop runs close again and gets the same answer.
  if (phase_ != Phase::Unstarted && phase_ != Phase::Closed) return false;
  phase_ = Phase::Closed;
  close();
  return true;
}

bool RunState::BeginStop() {
  MutexLock lock(mu_);
  if (phase_ == Phase::Stopping) return false;
  phase_ = Phase::Stopping;
  return true;
}

bool RunState::Stopping() const {
  MutexLock lock(mu_);
  return phase_ == Phase::Stopping;
}

void RunState::ListenerClosed(Status result) {
  {
    MutexLock lock(mu_);
    listener_closed_ = std::move(result);
  }
  changed_.SignalAll();
}

void RunState::Drained() {
  {
    MutexLock lock(mu_);
    drained_ = true;
  }
  changed_.SignalAll();
}

ShutdownResult RunState::WaitStopped(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(mu_);
  if (!changed_.WaitUntil(mu_, deadline,
                          [this]() REQUIRES(mu_) { return listener_closed_.has_value(); })) {
    return {ShutdownOutcome::TimedOut, {}};
  }
  // Tests the stored Status, not whether one is stored. A failed close returns without waiting for
  // the drain.
  if (!*listener_closed_) return {ShutdownOutcome::Failed, listener_closed_->error()};
  // The same deadline again, so time spent on the first wait is not granted twice.
  if (!changed_.WaitUntil(mu_, deadline, [this]() REQUIRES(mu_) { return drained_; })) {
    return {ShutdownOutcome::TimedOut, {}};
  }
  return {};
}

}  // namespace korvane::http
