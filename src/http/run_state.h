// Where one server stands from its Listen to the end of its Shutdown, as
// the threads that listen, start and stop it and the I/O thread that
// carries a stop out all see it. Safe from any thread. What it runs for its
// caller (opening or closing the listener) runs under its lock, so a stop
// never meets a listener half open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "http/server.h"

namespace korvane::http {

class RunState {
 public:
  struct Bound {
    uint16_t port = 0;
    std::string address;  // "host:port"
  };

  // Runs open and keeps what it bound, unless a stop came first: then fails
  // with "http: Server closed" without running it.
  Status Listen(const std::function<Result<Bound>()>& open);
  uint16_t Port() const;
  std::string BoundAddress() const;
  // The port once Listen has succeeded; 0 once it has failed, or when the
  // timeout passes first.
  uint16_t WaitListening(std::chrono::milliseconds timeout) const;

  // Whether to serve now: false when a stop came first, and nothing is left
  // to serve. Fails with "http: Server not listening" without a successful
  // Listen.
  Result<bool> Start();
  // Whether a stop came before serving began.
  bool Closed() const;

  // A stop before serving: the server is closed for good and close (of the
  // listener) runs. Once serving has begun it runs nothing and returns
  // false: the I/O thread carries the stop out.
  bool CloseUnserved(const std::function<void()>& close);

  // The I/O thread's side of a stop, once serving. BeginStop tells whether
  // this is the first stop; a later one has nothing to do but wait with the
  // first.
  bool BeginStop();
  bool Stopping() const;
  void ListenerClosed(Status result);
  // No connection is left.
  void Drained();

  // Waits for a begun stop to close the listener and drain: TimedOut when
  // the deadline comes first, Failed when closing the listener failed. Any
  // number of stops may wait at once.
  ShutdownResult WaitStopped(std::chrono::steady_clock::time_point deadline) const;

 private:
  enum class Listening { Pending, Yes, Failed };
  enum class Phase { Unstarted, Closed, Serving, Stopping };

  mutable Mutex mu_;  // guards everything below
  mutable CondVar changed_;
  Listening listening_ GUARDED_BY(mu_) = Listening::Pending;
  Phase phase_ GUARDED_BY(mu_) = Phase::Unstarted;
  Bound bound_ GUARDED_BY(mu_);
  std::optional<Status> listener_closed_ GUARDED_BY(mu_);
  bool drained_ GUARDED_BY(mu_) = false;
};

}  // namespace korvane::http
