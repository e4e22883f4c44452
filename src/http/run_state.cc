#include "http/run_state.h"

namespace korvane::http {

Status RunState::Listen(const std::function<Result<Bound>()>& open) {
  Status st;
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::Closed) {
      st = Error("http: Server closed");
    } else if (Result<Bound> bound = open(); bound) {
      bound_ = std::move(*bound);
    } else {
      st = bound.error();
    }
    listening_ = st ? Listening::Yes : Listening::Failed;
  }
  changed_.notify_all();
  return st;
}

uint16_t RunState::Port() const {
  std::lock_guard lock(mu_);
  return bound_.port;
}

std::string RunState::BoundAddress() const {
  std::lock_guard lock(mu_);
  return bound_.address;
}

uint16_t RunState::WaitListening(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return listening_ != Listening::Pending; });
  return listening_ == Listening::Yes ? bound_.port : 0;
}

Result<bool> RunState::Start() {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::Closed) return false;
  if (listening_ != Listening::Yes) return Error("http: Server not listening");
  phase_ = Phase::Serving;
  return true;
}

bool RunState::Closed() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::Closed;
}

bool RunState::CloseUnserved(const std::function<void()>& close) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::Unstarted && phase_ != Phase::Closed) return false;
  phase_ = Phase::Closed;
  close();
  return true;
}

bool RunState::BeginStop() {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::Stopping) return false;
  phase_ = Phase::Stopping;
  return true;
}

bool RunState::Stopping() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::Stopping;
}

void RunState::ListenerClosed(Status result) {
  {
    std::lock_guard lock(mu_);
    listener_closed_ = std::move(result);
  }
  changed_.notify_all();
}

void RunState::Drained() {
  {
    std::lock_guard lock(mu_);
    drained_ = true;
  }
  changed_.notify_all();
}

ShutdownResult RunState::WaitStopped(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  if (!changed_.wait_until(lock, deadline, [&] { return listener_closed_.has_value(); })) {
    return {ShutdownOutcome::TimedOut, {}};
  }
  if (!*listener_closed_) return {ShutdownOutcome::Failed, listener_closed_->error()};
  if (!changed_.wait_until(lock, deadline, [&] { return drained_; })) {
    return {ShutdownOutcome::TimedOut, {}};
  }
  return {};
}

}  // namespace korvane::http
