// The connections of one server: each a coroutine on the I/O thread that
// reads a request, lets the gate and the route's steps judge it, runs its
// handler (a blocking one on the worker pool) and writes the answer, over
// the one Stream type whether TLS or plain, for as long as keep-alive
// allows. Each wait for a client is bounded (ConnectionLimits), the wait for
// it to take its answer included, and at the cap on open connections the
// one idle the longest makes room: an idle or slow client never locks a
// scraper out. Touched on the I/O thread only,
// except for Finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "http/limits.h"
#include "http/router.h"
#include "http/run_state.h"
#include "http/server.h"
#include "http/stream.h"

namespace korvane::http {

class Connections {
 public:
  // state tells whether a stop has begun and learns when the last
  // connection has ended during one; it must outlive this object.
  Connections(std::shared_ptr<const Router> mux, Security security, ConnectionLimits limits,
              RunState& state);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Takes one accepted connection in at once, and returns the coroutine that
  // serves it until it closes. At the cap the connection idle the longest
  // is closed to make room; with none idle, this new one is closed instead
  // (its coroutine then ends at once).
  asio::awaitable<void> Serve(tcp::socket socket);
  // For an accept that failed for want of descriptors: when connections
  // hold most of them, the cap becomes what is open less the service's
  // reserve, for good (the cap set was more than the open-file limit
  // allows); then the connections idle the longest close until one more
  // fits. Whether any closed.
  bool OutOfDescriptors();
  // A stop: closes the connections that wait for a request, and tells the
  // state once none is left.
  void CloseIdle();
  // Waits for the blocking handlers and credential checks still running or
  // queued; their results go nowhere. Call once the I/O thread has stopped,
  // while the I/O context still exists: their completions are posted to it.
  void Finish();

 private:
  // Idle: no request in progress (never sent a byte, between requests, or
  // still sending headers). Busy: a request read whole and not yet answered.
  // Closed: closed by the server (at the cap or a stop), its coroutine yet to
  // end; its descriptor is free already, so it no longer counts.
  enum class Phase { Idle, Busy, Closed };
  // One per live connection, in the list of its phase; the idle list runs
  // from the connection idle the longest to the one idle the shortest.
  struct Conn {
    tcp::socket* socket = nullptr;  // set once its coroutine runs
    Phase phase = Phase::Idle;
  };
  using Entry = std::list<Conn>::iterator;
  // Drops a connection's entry when its coroutine ends, or when a coroutine
  // that never ran is destroyed.
  class Registration {
   public:
    Registration(Connections* owner, Entry entry) : owner_(owner), entry_(entry) {}
    Registration(Registration&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
    Registration& operator=(Registration&&) = delete;
    ~Registration();
    Entry entry() const { return entry_; }

   private:
    Connections* owner_;
    Entry entry_;
  };

  // The connection loop of Serve; no registration: the connection was refused.
  asio::awaitable<void> serve(tcp::socket accepted, std::optional<Registration> registration);
  // Closes the connection idle the longest, freeing its descriptor; false
  // when none is idle.
  bool closeOldestIdle();
  std::list<Conn>& listOf(Phase phase);
  void move(Entry conn, Phase to);
  void close(Entry conn);
  // Counts a connection closed or refused at the cap; warns at most once a
  // minute, so that a flood cannot fill the log.
  void atCap(bool closed_idle);

  // Runs fn on the worker pool; the coroutine waits without holding the I/O
  // thread and resumes on it with fn's result (or its exception).
  template <typename T>
  asio::awaitable<T> onWorkers(std::function<T()> fn);
  // Empty when the request was dropped because its client had gone.
  asio::awaitable<std::optional<Response>> dispatch(const HttpRequest& request, int client_fd);
  // Whether the gate lets the request through (always, without a gate).
  asio::awaitable<bool> admit(const HttpRequest& request);
  void ended();

  std::shared_ptr<const Router> mux_;
  Security security_;
  const ConnectionLimits limits_;
  std::size_t cap_;  // limits_'s cap, resolved once, lowered when descriptors run out
  RunState& state_;
  std::list<Conn> idle_, busy_, closed_;
  std::size_t closed_idle_ = 0, refused_ = 0;  // at the cap, since the last warning
  std::chrono::steady_clock::time_point next_cap_warning_{};
  // Blocking handlers posted to the worker pool and not yet finished.
  Mutex tasks_mu_;  // guards tasks_
  CondVar tasks_cv_;
  size_t tasks_ GUARDED_BY(tasks_mu_) = 0;
  // Credential checks (a tenth of a second of CPU each) get a thread of
  // their own: a flood of wrong passwords then delays no scrape's gather.
  std::optional<asio::thread_pool> gate_pool_;
};

}  // namespace korvane::http
