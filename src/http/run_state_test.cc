// The start/stop state of a server without a socket: what a stop does
// before and after serving begins, and what a second stop sees.
#include "http/run_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace korvane::http {
namespace {

using std::chrono::steady_clock;

// Stands in for a listener: counts its openings and closings.
struct FakeListener {
  int opened = 0, closed = 0;
  std::function<Result<RunState::Bound>()> Open(uint16_t port) {
    return [this, port]() -> Result<RunState::Bound> {
      ++opened;
      return RunState::Bound{port, "127.0.0.1:" + std::to_string(port)};
    };
  }
  std::function<void()> Close() {
    return [this] { ++closed; };
  }
};

// Far enough that no wait in these tests reaches it.
steady_clock::time_point Never() { return steady_clock::now() + std::chrono::hours(1); }

TEST(RunStateTest, AStopBeforeStartClosesForGoodAndMayComeTwice) {
  // Before Listen and after it: either way nothing is served afterwards.
  for (bool listened : {false, true}) {
    SCOPED_TRACE(listened ? "after Listen" : "before Listen");
    RunState state;
    FakeListener listener;
    if (listened) {
      ASSERT_TRUE(state.Listen(listener.Open(9100)));
    }
    EXPECT_TRUE(state.CloseUnserved(listener.Close()));
    EXPECT_TRUE(state.CloseUnserved(listener.Close()));  // a second stop: the same answer
    EXPECT_EQ(listener.closed, 2);
    EXPECT_TRUE(state.Closed());

    Status again = state.Listen(listener.Open(9100));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "http: Server closed");
    EXPECT_EQ(listener.opened, listened ? 1 : 0);  // a closed server opens nothing

    Result<bool> start = state.Start();
    ASSERT_TRUE(start);
    EXPECT_FALSE(*start);  // nothing to serve, and no error
  }
}

TEST(RunStateTest, StartNeedsASuccessfulListen) {
  RunState state;
  Result<bool> early = state.Start();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "http: Server not listening");
  EXPECT_EQ(state.WaitListening(std::chrono::milliseconds(1)), 0);  // still pending

  Status failed = state.Listen(
      []() -> Result<RunState::Bound> { return Error("listen tcp :1: bind: permission denied"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "listen tcp :1: bind: permission denied");
  EXPECT_EQ(state.WaitListening(std::chrono::hours(1)), 0);  // settled: no wait
  EXPECT_EQ(state.BoundAddress(), "");
  Result<bool> after_failure = state.Start();
  ASSERT_FALSE(after_failure);
  EXPECT_EQ(after_failure.error().text(), "http: Server not listening");
}

TEST(RunStateTest, AWaiterLearnsThePortOnceListenSucceeds) {
  RunState state;
  FakeListener listener;
  auto waiter =
      std::async(std::launch::async, [&] { return state.WaitListening(std::chrono::hours(1)); });
  ASSERT_TRUE(state.Listen(listener.Open(9100)));
  EXPECT_EQ(waiter.get(), 9100);
  EXPECT_EQ(state.Port(), 9100);
  EXPECT_EQ(state.BoundAddress(), "127.0.0.1:9100");
}

TEST(RunStateTest, AStopWhileServingWaitsForTheListenerAndTheDrain) {
  RunState state;
  FakeListener listener;
  ASSERT_TRUE(state.Listen(listener.Open(9100)));
  Result<bool> start = state.Start();
  ASSERT_TRUE(start && *start);
  // Serving: the I/O thread stops it, not the caller.
  EXPECT_FALSE(state.CloseUnserved(listener.Close()));
  EXPECT_EQ(listener.closed, 0);
  EXPECT_FALSE(state.Closed());

  EXPECT_FALSE(state.Stopping());
  EXPECT_TRUE(state.BeginStop());
  EXPECT_FALSE(state.BeginStop());  // the second stop has nothing to do
  EXPECT_TRUE(state.Stopping());
  // Begun but not carried out: a deadline already passed gives up.
  EXPECT_EQ(state.WaitStopped(steady_clock::now()).outcome, ShutdownOutcome::TimedOut);

  // Two stops wait at once; both end with the drain.
  auto first = std::async(std::launch::async, [&] { return state.WaitStopped(Never()); });
  auto second = std::async(std::launch::async, [&] { return state.WaitStopped(Never()); });
  state.ListenerClosed({});
  EXPECT_EQ(state.WaitStopped(steady_clock::now()).outcome, ShutdownOutcome::TimedOut);
  state.Drained();
  EXPECT_EQ(first.get().outcome, ShutdownOutcome::Completed);
  EXPECT_EQ(second.get().outcome, ShutdownOutcome::Completed);
  // A stop after the end returns at once.
  EXPECT_EQ(state.WaitStopped(steady_clock::now()).outcome, ShutdownOutcome::Completed);
}

TEST(RunStateTest, AFailedListenerCloseEndsTheWaitWithItsError) {
  RunState state;
  FakeListener listener;
  ASSERT_TRUE(state.Listen(listener.Open(9100)));
  ASSERT_TRUE(state.Start());
  ASSERT_TRUE(state.BeginStop());
  state.ListenerClosed(Error("bad file descriptor"));
  ShutdownResult r = state.WaitStopped(Never());  // no drain needed to learn it
  EXPECT_EQ(r.outcome, ShutdownOutcome::Failed);
  EXPECT_EQ(r.error.text(), "bad file descriptor");
}

}  // namespace
}  // namespace korvane::http
