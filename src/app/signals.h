// The stop machinery: the exit signal (a one-shot event any thread may fire
// and the main task waits on) and the signal task that turns the first
// SIGINT or SIGTERM into a callback and each SIGHUP into a reopened log file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvane::app {

// Fired at most once, never reset. Safe from any thread.
class Event {
 public:
  void Fire();
  bool Fired() const;
  void Wait() const;
  // Whether it fired within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;  // guards fired_
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts afterwards: from then on they arrive only through
// HandleSignals, and a SIGHUP never ends the process.
// Call it first thing, before any other thread exists.
void BlockTerminationSignals();

// The system's name of a signal ("interrupt", "terminated", "hangup").
std::string SignalName(int sig);

// Waits for the first SIGINT or SIGTERM, logs it, calls the callback once and
// returns. Each SIGHUP on the way reopens the service logger's output and is
// logged at info level; the wait goes on. Signals after the return stay
// blocked and pending, so they are ignored. When cancelled is set and the
// wait ends, it returns without logging or calling.
void HandleSignals(const std::function<void()>& callback,
                   const std::atomic<bool>* cancelled = nullptr);

// HandleSignals on a thread of its own. Destroying the task before a signal
// came ends the wait without calling back.
class SignalTask {
 public:
  explicit SignalTask(std::function<void()> callback);
  ~SignalTask();
  SignalTask(const SignalTask&) = delete;
  SignalTask& operator=(const SignalTask&) = delete;

  // Delivers sig to the waiting task only (for tests).
  void Deliver(int sig);

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace korvane::app
