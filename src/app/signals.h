// The stop machinery: the exit signal (a one-shot event any thread may fire
// and the main task waits on) and the signal watch that turns the first
// SIGINT or SIGTERM into a callback and each SIGHUP into a reopened log file.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/result.h"

namespace korvane::app {

// Fired at most once, never reset. Safe from any thread.
class Event {
 public:
  void Fire();
  bool Fired() const;
  void Wait() const;

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  bool fired_ GUARDED_BY(mu_) = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts afterwards: from then on they arrive only through a
// SignalWatch, and a SIGHUP never ends the process.
// Call it first thing, before any other thread exists.
void BlockTerminationSignals();

// The system's name of a signal ("interrupt", "terminated", "hangup").
std::string SignalName(int sig);

// The termination signals as a descriptor (signalfd) for the I/O thread to
// watch, so that no thread waits for them alone. The first SIGINT or SIGTERM
// is logged and calls the callback once; later ones are read and ignored.
// Each SIGHUP reopens the service logger's output and is logged at info
// level, before and after a stop signal alike. Only signals blocked in every
// thread (BlockTerminationSignals) reach the descriptor.
class SignalWatch {
 public:
  // Fails when the system refuses the descriptor.
  static Result<std::unique_ptr<SignalWatch>> New(std::function<void()> callback);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Readable while a signal waits to be handled.
  int fd() const { return fd_; }
  // Handles every signal waiting, without blocking.
  void HandlePending();

 private:
  SignalWatch(int fd, std::function<void()> callback) : fd_(fd), callback_(std::move(callback)) {}

  int fd_;
  std::function<void()> callback_;
  bool stopped_ = false;  // the callback has run
};

}  // namespace korvane::app
