// The connections of one server: each a coroutine on the I/O thread that
// reads a request, lets the gate and the route's steps judge it, runs its
// handler (a blocking one on the worker pool) and writes the answer, over
// the one Stream type whether TLS or plain, for as long as keep-alive
// allows. Touched on the I/O thread only, except for Finish.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "http/router.h"
#include "http/run_state.h"
#include "http/server.h"
#include "http/stream.h"

namespace korvane::http {

class Connections {
 public:
  // state tells whether a stop has begun and learns when the last
  // connection has ended during one; it must outlive this object.
  Connections(std::shared_ptr<const Router> mux, Security security, RunState& state);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Serves one accepted connection until it closes.
  asio::awaitable<void> Serve(tcp::socket socket);
  // A stop: closes the connections that wait for a request, and tells the
  // state once none is left.
  void CloseIdle();
  // Waits for the blocking handlers and credential checks still running or
  // queued; their results go nowhere. Call once the I/O thread has stopped,
  // while the I/O context still exists: their completions are posted to it.
  void Finish();

 private:
  // One per live connection.
  struct Conn {
    tcp::socket* socket;
    bool idle = true;  // waiting for the first byte of a request
  };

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
  RunState& state_;
  std::list<Conn> conns_;
  // Blocking handlers posted to the worker pool and not yet finished.
  Mutex tasks_mu_;  // guards tasks_
  CondVar tasks_cv_;
  size_t tasks_ GUARDED_BY(tasks_mu_) = 0;
  // Credential checks (a tenth of a second of CPU each) get a thread of
  // their own: a flood of wrong passwords then delays no scrape's gather.
  std::optional<asio::thread_pool> gate_pool_;
};

}  // namespace korvane::http
