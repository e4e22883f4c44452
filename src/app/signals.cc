#include "app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/syserror.h"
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
    MutexLock lock(mu_);
    fired_ = true;
  }
  cv_.SignalAll();
}

bool Event::Fired() const {
  MutexLock lock(mu_);
  return fired_;
}

void Event::Wait() const {
  MutexLock lock(mu_);
  cv_.Wait(mu_, [this]() REQUIRES(mu_) { return fired_; });
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGHUP:
      return "hangup";
    default:
      return ::strsignal(sig);
  }
}

Result<std::unique_ptr<SignalWatch>> SignalWatch::New(std::function<void()> callback) {
  sigset_t set = TerminationSignals();
  int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return SystemError("signalfd", errno);
  return std::unique_ptr<SignalWatch>(new SignalWatch(fd, std::move(callback)));
}

SignalWatch::~SignalWatch() { ::close(fd_); }

void SignalWatch::HandlePending() {
  for (;;) {
    signalfd_siginfo info;
    ssize_t n = ::read(fd_, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) return;  // none left (EAGAIN)
    const int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGHUP) {
      // Reopened before the line is logged, so the line opens the new file.
      Status st = logging::Service().ReopenOutput();
      if (st) {
        LOG_INFO("service received signal: {}, log file reopened", SignalName(sig));
      } else {
        LOG_ERROR("service received signal: {}, reopening the log file failed: {}", SignalName(sig),
                  st.error().text());
      }
      continue;
    }
    if (stopped_) continue;
    stopped_ = true;
    LOG_INFO("service received signal: {}", SignalName(sig));
    callback_();
  }
}

}  // namespace korvane::app
