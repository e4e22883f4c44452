#include "app/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "logging/logger.h"

namespace korvane::app {
namespace {

// SIGHUP travels with the stop signals: left to its default it would end
// the process, and logrotate sends it to have the log file reopened.
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void Event::Fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool Event::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool Event::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    default: return ::strsignal(sig);
  }
}

void HandleSignals(const std::function<void()>& callback, const std::atomic<bool>* cancelled) {
  sigset_t set = TerminationSignals();
  // Blocked here too, so a signal sent to this thread alone waits for sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (cancelled != nullptr && cancelled->load()) return;
    if (sig == SIGHUP) {
      // Reopened before the line is logged, so the line opens the new file.
      Status st = logging::Service().ReopenOutput();
      if (st) {
        LOG_INFO("service received signal: {}, log file reopened", SignalName(sig));
      } else {
        LOG_ERROR("service received signal: {}, reopening the log file failed: {}",
                  SignalName(sig), st.error().text());
      }
      continue;
    }
    LOG_INFO("service received signal: {}", SignalName(sig));
    callback();
    return;
  }
}

SignalTask::SignalTask(std::function<void()> callback) {
  // The thread starts with the signals blocked, so a Deliver that comes
  // before it reaches sigwait is held for it rather than ending the process.
  sigset_t set = TerminationSignals(), old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  thread_ = std::thread([this, callback = std::move(callback)] {
    HandleSignals(callback, &cancelled_);
    done_ = true;
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SignalTask::~SignalTask() {
  if (!done_) {
    cancelled_ = true;
    Deliver(SIGTERM);
  }
  thread_.join();
}

void SignalTask::Deliver(int sig) { pthread_kill(thread_.native_handle(), sig); }

}  // namespace korvane::app
