// The service as set up by Service: its routes, the metrics handler over a
// test collector, the rate-limit step, the stop and its outcomes, signals.
// Everything runs in-process on 127.0.0.1 with a port the system picks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/configuration.h"
#include "app/metrics_path.h"
#include "app/service.h"
#include "base/quote.h"
#include "cli/flags.h"
#include "collectors/diskstats.h"
#include "collectors/filesystem.h"
#include "config/load.h"
#include "helpers/decompress.h"
#include "http/test_client.h"
#include "logging/default_logger.h"
#include "logging/logger.h"
#include "metrics/registry.h"

namespace korvane::app {
namespace {

using http::testing::Fetch;
using http::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// Two families, and on demand a duplicate sample or a collection that waits
// until the test lets it go.
struct CollectorControl {
  // Makes each collection emit the gauge twice, 42 and then 43 under the same name and labels,
  // which fails the whole gather.
  std::atomic<bool> duplicate{false};
  // Makes each collection add a sample with two label values for a descriptor that has one label
  // name, so that this sample cannot be built.
  std::atomic<bool> unbuildable{false};
  // The number of collections now between the entry and the exit of Collect. Tests poll it to
  // learn that a scrape has reached the collector.
  std::atomic<int> collecting{0};
  std::mutex mu;  // guards held
  std::condition_variable cv;
  bool held = false;

  void Hold() {
    std::lock_guard lock(mu);
    held = true;
  }
  // Clears the flag under the lock, then wakes the waiters after unlocking, so that a woken thread
  // need not wait for this one to let go of the mutex. With nothing held it changes nothing, which
  // is why SetUp and TearDown can call it each time.
  void Release() {
    {
      std::lock_guard lock(mu);
      held = false;
    }
    cv.notify_all();
  }
  // The predicate is tested before the first wait, so a collection that is not held passes
  // straight through. After 20 seconds the collection goes on even if it is still held.
  void WaitWhileHeld() {
    std::unique_lock lock(mu);
    // Bounded, so a failing test cannot hang the suite.
    cv.wait_for(lock, std::chrono::seconds(20), [this] { return !held; });
  }
};
// One instance serves the whole process, because the registered collector outlives the single
// test. The tests change it while the server's threads read it, hence the atomics and the mutex
// inside.
CollectorControl& Control() {
  static CollectorControl c;
  return c;
}

// Emits the two samples that kText spells out. It reads the switches of Control() afresh on each
// collection, so a test can change them between two scrapes of a running server.
class TestCollector : public metrics::Metric {
 public:
  void Collect(metrics::SampleSink& sink) const override {
    // Counted before the wait, so that WaitCollecting also sees a collection that is being held.
    ++Control().collecting;
    Control().WaitWhileHeld();
    sink.Emit(counter_, metrics::ValueKind::Counter, 1.5, {"a"});
    sink.Emit(gauge_, metrics::ValueKind::Gauge, 42);
    if (Control().duplicate) sink.Emit(gauge_, metrics::ValueKind::Gauge, 43);
    if (Control().unbuildable) sink.Emit(counter_, metrics::ValueKind::Counter, 1, {"a", "b"});
    --Control().collecting;
  }

 private:
  metrics::DescPtr counter_ =
      metrics::NewDesc("korvane", "test", "events_total", "Events seen.", {"kind"});
  metrics::DescPtr gauge_ = metrics::NewDesc("korvane", "test", "gauge", "A gauge.");
};

// The initializer of a local static runs once per process, so SetUp can call this before each test
// and the collector is still registered a single time.
void EnrolOnce() {
  static bool enrolled = [] {
    metrics::Register(std::make_shared<TestCollector>());
    return true;
  }();
  (void)enrolled;
}

// Keeps "<level> <message>" of every service log entry.
class Recorder : public logging::EntryFormatter {
 public:
  // Runs on whichever thread writes the entry, hence the lock. It returns an empty string because
  // the tests read lines and not the formatted output.
  std::string Format(const logging::Entry& e) override {
    // Indexed by the numeric value of the entry's level, so the order here must follow that enum:
    // 0 gives "panic", 3 "warning" and 4 "info".
    static constexpr const char* kNames[] = {"panic", "fatal", "error", "warning",
                                             "info",  "debug", "trace"};
    std::lock_guard lock(mu);
    lines.push_back(std::string(kNames[static_cast<int>(e.level)]) + " " + e.message);
    return {};
  }
  std::mutex mu;  // guards lines
  std::vector<std::string> lines;
};
// Accepts each write and drops it, so that the entries of a test are kept by the Recorder alone.
class NullOutput : public logging::Output {
 public:
  Status Write(std::string_view) override { return {}; }
};

// A Service whose log set-up leaves the in-memory recorder in place.
std::unique_ptr<Service> NewTestService() {
  auto s = NewService("korvane", "1.2.3");
  s->LogSetup = [](const config::LogSettings&) { return Status{}; };
  // No configuration file: the built-in defaults, as the tests set them.
  s->CommandLine.values.config = ::testing::TempDir() + "korvane-absent.yaml";
  return s;
}

// Fixture that owns one Service and the task that serves it. SetUp resets the process-wide
// switches and the service log, Start runs the service, and TearDown stops it if the test has not
// done so. Tests that need no server skip Start and use just the log.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnrolOnce();
    Control().duplicate = false;
    Control().unbuildable = false;
    Control().Release();
    auto recorder = std::make_unique<Recorder>();
    // The logger takes ownership of the formatter, so the plain pointer is saved before the move.
    // Each test gets a new Recorder and therefore starts with no lines.
    recorder_ = recorder.get();
    logging::Service().SetFormatter(std::move(recorder));
    logging::Service().SetOutput(std::make_shared<NullOutput>());
  }

  void TearDown() override {
    // Released first, because a scrape that a failed test left held would keep the stop below
    // waiting.
    Control().Release();
    // The future is not valid when Start never launched the task or when StopAndWait has already
    // taken the result. In both cases there is nothing left to stop.
    if (run_.valid()) {
      service_->Exit();
      (void)run_.get();
    }
    // Comes after the wait for the task, which uses the service until ServeUntilExit returns.
    service_.reset();
  }

  // Sets up a Service on 127.0.0.1:0 and serves it on a task of its own.
  void Start(const std::function<void(Service&)>& configure = {}) {
    service_ = NewTestService();
    service_->CommonConfig.Address = "127.0.0.1";
    service_->CommonConfig.Port = 0;
    // Runs after the loopback address and port 0 are set and before SetUp, so a test can override
    // either and SetUp works with the final values.
    if (configure) configure(*service_);
    Status st = service_->SetUp();
    ASSERT_TRUE(st) << st.error().text();
    run_ = std::async(std::launch::async, [this] { return ServeUntilExit(*service_); });
    // The port that the system picked is known only once the listener is bound. A result of 0
    // after the five seconds fails the start.
    port_ = service_->WaitListening(std::chrono::seconds(5));
    ASSERT_NE(port_, 0);
    // The line naming the bound address comes from the I/O thread once it
    // serves; wait for it, so that no later look at the log's tail meets it.
    const std::string listening = "info Server is listening on 127.0.0.1:" + std::to_string(port_);
    // Looks up to 500 times, 10 ms apart, which gives the line about five seconds to appear before
    // the start counts as failed.
    for (int i = 0; i < 500; ++i) {
      std::vector<std::string> logs = Logs();
      if (std::find(logs.begin(), logs.end(), listening) != logs.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no line " << listening;
  }

  // Fires the exit signal and waits for the stop to end.
  Status StopAndWait() {
    // Taking the result leaves run_ without a state, so this can be called once per Start, and
    // TearDown then skips its own stop.
    service_->Exit();
    return run_.get();
  }

  // Returns a copy made under the lock, since the service's threads may add lines while the caller
  // examines the result.
  std::vector<std::string> Logs() {
    std::lock_guard lock(recorder_->mu);
    return recorder_->lines;
  }

  // Call Control().Hold() before the scrape starts: a collection that is not held can begin and
  // end between two looks, and the check would then fail after about five seconds.
  void WaitCollecting() {
    for (int i = 0; i < 500 && Control().collecting == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(Control().collecting, 0);
  }

  // Owned by the service logger and valid until another formatter replaces it, which the next
  // SetUp does.
  Recorder* recorder_ = nullptr;
  std::unique_ptr<Service> service_;
  std::future<Status> run_;
  uint16_t port_ = 0;
};

// The whole body of a normal scrape, byte for byte. Any further family in the reply breaks the
// tests that compare with it, and a change to the samples or descriptors of TestCollector must be
// repeated here.
constexpr const char* kText =
    "# HELP korvane_test_events_total Events seen.\n"
    "# TYPE korvane_test_events_total counter\n"
    "korvane_test_events_total{kind=\"a\"} 1.5\n"
    "# HELP korvane_test_gauge A gauge.\n"
    "# TYPE korvane_test_gauge gauge\n"
    "korvane_test_gauge 42\n";
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// Routes match the whole path: a query does not matter, while a trailing slash leads to 404. The
// cases also show methods other than GET being served, and HEAD giving the status and content type
// of GET with an empty body.
TEST_F(AppTest, ServesEveryRoute) {
  Start();
  struct Case {
    std::string method, target;
    int status;
    std::string content_type, body;
  };
  std::string healthz = "{\"status\":\"ok\",\"message\":\"korvane is running normally.\"}\n";
  for (const Case& c : {
           Case{"GET", "/healthz", 200, "application/json", healthz},
           Case{"PUT", "/healthz?x=1", 200, "application/json", healthz},
           Case{"HEAD", "/healthz", 200, "application/json", ""},
           Case{"GET", "/healthz/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
           Case{"GET", "/metrics", 200, kTextType, kText},
           Case{"POST", "/metrics?debug=1", 200, kTextType, kText},
           Case{"HEAD", "/metrics", 200, kTextType, ""},
           Case{"GET", "/metrics/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
           Case{"GET", "/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = Fetch(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    EXPECT_EQ(r.body, c.body);
  }
  // A doubled slash is not served in place but answered with a redirect to the cleaned path, and
  // the query goes along.
  Reply moved = Fetch(port_, "GET", "//metrics?x=y");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("location"), "/metrics?x=y");

  Reply icon = Fetch(port_, "GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("content-type"), "image/x-icon");
  // Pins the icon's length in bytes, so replacing the icon means changing this number too.
  EXPECT_EQ(icon.body.size(), 4286u);

  for (const char* method : {"GET", "POST"}) {
    Reply page = Fetch(port_, method, "/?from=test");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=UTF-8");
    EXPECT_THAT(page.body, HasSubstr("<title>korvane</title>"));
    size_t metrics = page.body.find("<a href=\"/metrics\">Metrics</a>");
    size_t health = page.body.find("<a href=\"/healthz\">Health Check</a>");
    // Both positions are checked against npos before they are compared. As npos is the largest
    // size_t, a missing health link alone would otherwise still satisfy the order check.
    EXPECT_NE(metrics, std::string::npos);
    EXPECT_NE(health, std::string::npos);
    EXPECT_LT(metrics, health);
    EXPECT_THAT(page.body, HasSubstr("Version: 1.2.3"));
  }
}

// The configured path takes the place of the default and is not added to it, so the old path must
// answer 404 and the landing page must link to the new one alone.
TEST_F(AppTest, AnotherMetricsPathMovesTheRouteAndTheLink) {
  Start([](Service& s) { s.CommonConfig.MetricsPath = "/custom/metrics"; });
  EXPECT_EQ(Fetch(port_, "GET", "/custom/metrics").body, kText);
  EXPECT_EQ(Fetch(port_, "GET", "/metrics").status, 404);
  Reply page = Fetch(port_, "GET", "/");
  EXPECT_THAT(page.body, HasSubstr("<a href=\"/custom/metrics\">Metrics</a>"));
  EXPECT_THAT(page.body, ::testing::Not(HasSubstr("href=\"/metrics\"")));
}

// Each case holds the two request headers and the two content headers expected back; an empty
// request header is not sent at all. The body is decompressed before it is checked, so each
// encoding has to carry the same data.
TEST_F(AppTest, NegotiatesFormatAndCompression) {
  Start();
  const std::string proto =
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
  struct Case {
    std::string accept, accept_encoding, content_type, content_encoding;
  };
  // OpenMetrics is not offered, so asking for it yields the text format, though an escaping named
  // in its entry is still honoured. A q of 0 rules gzip out, and gzip at 0.5 loses to zstd, whose
  // q defaults to 1. Malformed headers end in plain uncompressed text and not in an error.
  for (const Case& c : {
           Case{"", "", kTextType, ""},
           Case{"application/openmetrics-text; version=1.0.0", "", kTextType, ""},
           Case{"*/*", "gzip", kTextType, "gzip"},
           Case{"", "zstd", kTextType, "zstd"},
           Case{"", "gzip;q=0", kTextType, ""},
           Case{"", "gzip;q=0.5, zstd", kTextType, "zstd"},
           Case{"application/openmetrics-text;escaping=allow-utf-8;q=0.5,text/"
                "plain;version=0.0.4;q=0.3",
                "", "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8", ""},
           Case{proto + "delimited", "", proto + "delimited; escaping=underscores", ""},
           Case{proto + "delimited", "gzip", proto + "delimited; escaping=underscores", "gzip"},
           Case{proto + "text", "", proto + "text; escaping=underscores", ""},
           Case{"text/plain;;;q=abc, /, ,;=,a/b/c" + std::string(2000, ','), "x;;;, q=2", kTextType,
                ""},
       }) {
    SCOPED_TRACE(c.accept + " | " + c.accept_encoding);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.accept.empty()) headers.emplace_back("Accept", c.accept);
    if (!c.accept_encoding.empty()) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    Reply r = Fetch(port_, "GET", "/metrics", headers);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    EXPECT_EQ(r.header("content-encoding"), c.content_encoding);
    std::optional<std::string> decoded = korvane::testing::Decompress(c.content_encoding, r.body);
    ASSERT_TRUE(decoded) << "a broken " << c.content_encoding << " body";
    const std::string& body = *decoded;
    if (c.content_type.starts_with("text/plain")) {
      EXPECT_EQ(body, kText);
    } else if (c.content_type.find("delimited") != std::string::npos) {
      // Two length-prefixed messages that fill the body exactly.
      size_t at = 0;
      int messages = 0;
      while (at < body.size()) {
        uint64_t len = 0;
        // Each message is preceded by its length as a base-128 varint: seven bits per byte, the
        // lowest first, with the high bit set on each byte but the last. The bytes 0x96 0x01, for
        // example, give 0x16 + (1 << 7) = 22 + 128 = 150.
        for (int shift = 0; at < body.size(); shift += 7) {
          auto b = static_cast<uint8_t>(body[at++]);
          len |= static_cast<uint64_t>(b & 0x7f) << shift;
          if (!(b & 0x80)) break;
        }
        // Skips the message itself. A length that reaches past the end also ends the loop, but
        // leaves at above body.size(), so the equality check after it fails.
        at += len;
        ++messages;
      }
      EXPECT_EQ(at, body.size());
      EXPECT_EQ(messages, 2);
      EXPECT_THAT(body, HasSubstr("korvane_test_events_total"));
    } else {
      EXPECT_THAT(body, HasSubstr("name: \"korvane_test_gauge\""));
    }
  }
}

// Only the bad sample is lost: the reply is still 200 with the usual body. The error goes to
// logging::Default() and not to the service log that Recorder keeps, so the test needs a sink of
// its own.
TEST_F(AppTest, UnbuildableSampleIsLeftOutAndLoggedByTheDefaultLogger) {
  Start();
  std::vector<std::string> lines;
  logging::Default().SetSinkForTest([&lines](std::string_view l) { lines.emplace_back(l); });
  Control().unbuildable = true;
  Reply r = Fetch(port_, "GET", "/metrics");
  // The sink refers to the local vector, so it is taken out before the first assertion that could
  // return from the test.
  logging::Default().SetSinkForTest(nullptr);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kText);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            " ERROR failed to build sample error=\"inconsistent label cardinality: "
                            "expected 1 label values but got 2 in []string{\\\"a\\\", "
                            "\\\"b\\\"}\"\n"));
}

// One duplicate sample spoils the whole gather. The reply then holds the error text alone, without
// the samples that were good, and it stays uncompressed even when the client accepts gzip.
TEST_F(AppTest, GatherErrorAnswers500WithoutAnySample) {
  Start();
  Control().duplicate = true;
  for (const char* encoding : {"", "gzip"}) {
    SCOPED_TRACE(encoding);
    Reply r = Fetch(port_, "GET", "/metrics", {{"Accept-Encoding", encoding}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_FALSE(r.has("content-encoding"));
    EXPECT_EQ(r.body,
              "An error has occurred while serving metrics:\n\n"
              "collected metric \"korvane_test_gauge\" { gauge:{value:43}} was collected before "
              "with the same name and label values\n");
  }
  Control().duplicate = false;
  EXPECT_EQ(Fetch(port_, "GET", "/metrics").status, 200);  // the next scrape gathers afresh
}

// One request per hour is allowed, so the second scrape is refused however slowly the test runs.
// The other routes are asked after that budget is spent, which shows that they do not go through
// the limiter.
TEST_F(AppTest, RateLimitStepGuardsTheMetricsRouteOnly) {
  Start([](Service& s) {
    s.CommandLine.values.use_ratelimit = true;
    s.CommandLine.values.rate_limit_size = 1;
    s.CommandLine.values.rate_limit_interval = std::chrono::hours(1);
  });
  EXPECT_EQ(Fetch(port_, "GET", "/metrics").status, 200);
  Reply limited = Fetch(port_, "GET", "/metrics");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("content-type"), "text/html");
  EXPECT_EQ(limited.body, "rate limited");
  for (const char* path : {"/healthz", "/", "/favicon.ico"}) {
    EXPECT_EQ(Fetch(port_, "GET", path).status, 200) << path;
  }
}

// A size of 0 makes the limiter's construction fail. SetUp still succeeds and the metrics route
// runs without a limiter, so three scrapes in a row are all answered.
TEST_F(AppTest, LimiterThatCannotBeBuiltIsLoggedAndLetsEveryRequestThrough) {
  Start([](Service& s) {
    s.CommandLine.values.use_ratelimit = true;
    s.CommandLine.values.rate_limit_size = 0;
  });
  EXPECT_THAT(Logs(),
              ::testing::Contains(
                  "error ratelimit middleware init error: limit must be greater than zero"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(port_, "GET", "/metrics").status, 200);
}

TEST_F(AppTest, HealthCheckAnswersWhileAScrapeIsSlow) {
  Start();
  // Must come before the scrape is sent, so that its collection is certain to be waiting when the
  // health check is made.
  Control().Hold();
  auto scrape = std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/metrics"); });
  WaitCollecting();
  EXPECT_EQ(Fetch(port_, "GET", "/healthz").status, 200);  // while the scrape is held
  // Still 1 after the health check was answered, so the two requests really did overlap.
  EXPECT_EQ(Control().collecting, 1);
  Control().Release();
  EXPECT_EQ(scrape.get().body, kText);
}

// With no request under way the stop ends before its deadline. IsSupersetOf looks for the three
// lines in any order and lets others stand between them.
TEST_F(AppTest, IdleStopIsGraceful) {
  Start();
  EXPECT_EQ(Fetch(port_, "GET", "/healthz").status, 200);
  EXPECT_TRUE(StopAndWait());
  EXPECT_THAT(Logs(), IsSupersetOf({"info Stopping Server", "info Shutting down server...",
                                    "info Server gracefully stopped"}));
  EXPECT_FALSE(service_->StopTimedOut());
  // Port 0 was asked for; the log names the one bound.
  EXPECT_THAT(Logs(), ::testing::Contains("info Server is listening on 127.0.0.1:" +
                                          std::to_string(port_)));
}

// The collection stays held during the whole stop, so the deadline has to pass. This works only
// while that deadline is shorter than the 20 seconds after which WaitWhileHeld gives up.
TEST_F(AppTest, ScrapeStillRunningAtTheDeadlineTimesOutTheStop) {
  Start();
  Control().Hold();
  auto scrape = std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/metrics"); });
  WaitCollecting();
  EXPECT_TRUE(StopAndWait());             // a timed-out stop is no failure
  EXPECT_TRUE(service_->StopTimedOut());  // so the process will not wait for the scrape
  // Let go only after the stop has ended; an earlier release could let the scrape finish in time
  // and make the stop graceful.
  Control().Release();
  std::vector<std::string> logs = Logs();
  EXPECT_THAT(logs, ::testing::Contains("warning Server shutdown timed out"));
  EXPECT_THAT(logs, ::testing::Not(::testing::Contains("info Server gracefully stopped")));
  EXPECT_EQ(logs.back(), "info Exit exporter server completed");
  service_.reset();
  (void)scrape.get();
}

// The second service asks for the port that the first one holds. Its SetUp still succeeds, because
// the port is bound only when serving begins, and the failure comes back from ServeUntilExit after
// the ordinary stop steps have run.
TEST_F(AppTest, ListenFailureEndsTheRunWithTheError) {
  Start();  // holds a port
  std::string taken = "127.0.0.1:" + std::to_string(port_);
  auto second = NewTestService();
  second->CommonConfig.Address = "127.0.0.1";
  second->CommonConfig.Port = port_;
  ASSERT_TRUE(second->SetUp());
  Status st = ServeUntilExit(*second);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "listen tcp " + taken + ": bind: address already in use");
  std::vector<std::string> logs = Logs();
  // Both services write to the same log, so only the last six lines are compared. Start has
  // already waited for the first service's listening line, which therefore cannot land among them.
  std::vector<std::string> tail(logs.end() - 6, logs.end());
  EXPECT_THAT(tail, ElementsAre("error ListenAndServe Error: " + st.error().text() + "\n",
                                "error Run error: " + st.error().text(), "info Stopping Server",
                                "info Shutting down server...", "info Server gracefully stopped",
                                "info Exit exporter server completed"));
}

// In "localhost:9100" the part before the colon is taken as a scheme, so the address is refused
// and replaced by the empty default. Insecure mode, in contrast, brings a warning and nothing
// more.
TEST_F(AppTest, CheckExporterFlagsReplacesAnInvalidScrapeURI) {
  cli::FlagValues flags;
  flags.scrape_uri = "localhost:9100";
  flags.insecure = true;
  CheckExporterFlags(flags);
  EXPECT_EQ(flags.scrape_uri, "");
  EXPECT_EQ(Logs(),
            (std::vector<std::string>{
                "warning Invalid scrape uri: unsupported scheme: localhost",
                "warning Use default scrape uri: ",
                "warning Insecure mode enabled, this is not recommended for production use."}));

  // The count from before the second call shows that acceptable flags add no line to the log.
  const size_t before = Logs().size();
  flags.scrape_uri = "https://127.0.0.1:9100/metrics";
  flags.insecure = false;
  CheckExporterFlags(flags);
  EXPECT_EQ(flags.scrape_uri, "https://127.0.0.1:9100/metrics");
  EXPECT_EQ(Logs().size(), before);
}

// The "_set" members decide which side wins. In the second call the sysfs flag is still not marked
// as given, so /file/sys stays while the other two roots come from the flags.
TEST_F(AppTest, RootFlagsWinOverTheFileOnlyWhenGiven) {
  config::Config config = config::kDefaultConfig;
  ASSERT_TRUE(config::DecodeConfig("procfsPath: /file/proc\nsysfsPath: /file/sys\n", config));
  cli::FlagValues flags;  // not given: the file's values stand
  ApplyFlagsOverFile(flags, config);
  EXPECT_EQ(config.ProcfsPath, "/file/proc");
  EXPECT_EQ(config.SysfsPath, "/file/sys");
  flags.procfs = "/flag/proc";
  flags.procfs_set = true;
  flags.rootfs = "/flag";
  flags.rootfs_set = true;
  ApplyFlagsOverFile(flags, config);
  EXPECT_EQ(config.ProcfsPath, "/flag/proc");
  EXPECT_EQ(config.SysfsPath, "/file/sys");
  EXPECT_EQ(config.RootfsPath, "/flag");
  const procfs::Roots roots = RootsOf(config);
  EXPECT_EQ(roots.proc + " " + roots.sys + " " + roots.rootfs, "/flag/proc /file/sys /flag");
}

// The flag first holds a path while its "_set" member is still false. The file's value must
// survive that, which proves that the marker is consulted and not whether the path is empty.
TEST_F(AppTest, WebConfigFlagWinsOverTheKeyOnlyWhenGiven) {
  config::Config config = config::kDefaultConfig;
  EXPECT_EQ(config.WebConfigFile, "");
  ASSERT_TRUE(config::DecodeConfig("webConfigFile: /file/web.yml\n", config));
  cli::FlagValues flags;
  flags.web_config_file = "/ignored.yml";  // not given
  ApplyFlagsOverFile(flags, config);
  EXPECT_EQ(config.WebConfigFile, "/file/web.yml");
  flags.web_config_file = "/flag/web.yml";
  flags.web_config_file_set = true;
  ApplyFlagsOverFile(flags, config);
  EXPECT_EQ(config.WebConfigFile, "/flag/web.yml");
}

// The collector switches and options as a start takes them: the flags
// parsed, the file decoded, the flags laid over the file, the catalogue's
// check. A case names the changes to the default set ("+name" switched on,
// "-name" off) and the options in force of those on ("name.option=value",
// empty values left out), or the error.
TEST(CollectorChoiceTest, FlagsAndFileSwitchAndSetOptions) {
  // The order within changes matters: collectors come in the order of the selection, each with its
  // switch first and its options after. An empty error means that the choice must succeed.
  struct Case {
    std::string_view name;
    std::string yaml;
    std::vector<std::string_view> args;
    std::string error = "";
    std::vector<std::string> changes = {};
  };
  // The error text lists the collectors in a fixed order, so a new collector has to be added here
  // at the same place.
  const std::string known =
      " (the collectors: buddyinfo, cpu, cpu_vulnerabilities, cpufreq, ksmd, loadavg, "
      "meminfo_numa, meminfo, stat, uname, vmstat, diskstats, filesystem, netdev, netclass, "
      "pressure, hwmon, scrape, process, textfile)";
  // A collector switched on without options shows its default exclusion, taken here from the
  // constant so that the cases follow a new default. Giving device-include instead leaves no
  // exclusion in force, as the "options in the file" case shows.
  const std::string disk_default =
      "diskstats.device-exclude=" + std::string(collectors::kDiskstatsDefaultExclude);
  // In the case "a flag wins over the file, per collector" the file switches cpu and stat off and
  // gives netdev an option, which switches it on. The flags switch cpu back on and netdev off
  // again, so both are at their defaults and only "-stat" remains.
  const Case cases[] = {
      {.name = "defaults", .yaml = "", .args = {}},
      {.name = "on and off in the file",
       .yaml = "collectors:\n  cpu: false\n  netdev: true\n",
       .args = {},
       .changes = {"-cpu", "+netdev"}},
      {.name = "on and off by flag",
       .yaml = "",
       .args = {"--no-collector.ksmd", "--collector.diskstats", "--no-collector.uname"},
       .changes = {"-ksmd", "-uname", "+diskstats", disk_default}},
      {.name = "a mapping switches on; its enabled key wins",
       .yaml = "collectors:\n  cpufreq: {enabled: false}\n  netclass: {}\n",
       .args = {},
       .changes = {"-cpufreq", "+netclass"}},
      {.name = "options in the file",
       .yaml = "collectors:\n  diskstats: {device-include: \"sd[a-z]\"}\n",
       .args = {},
       .changes = {"+diskstats", "diskstats.device-include=sd[a-z]"}},
      {.name = "options of several kinds in the file",
       .yaml = "collectors:\n  filesystem: {mount-timeout: 2s, fs-types-exclude: "
               "\"^(tmpfs|overlay)$\"}\n",
       .args = {},
       .changes = {"+filesystem",
                   "filesystem.mount-points-exclude=" +
                       std::string(collectors::kDefaultMountPointsExclude),
                   "filesystem.fs-types-exclude=^(tmpfs|overlay)$", "filesystem.mount-timeout=2s"}},
      {.name = "the text-file folder in the file switches the collector on",
       .yaml = "collectors:\n  textfile: {directory: /srv/metrics}\n",
       .args = {},
       .changes = {"+textfile", "textfile.directory=/srv/metrics"}},
      {.name = "the text-file collector without a folder reads the package's",
       .yaml = "",
       .args = {"--collector.textfile"},
       .changes = {"+textfile", "textfile.directory=/var/lib/korvane/textfile"}},
      {.name = "options by flag need the switch too",
       .yaml = "",
       .args = {"--collector.netdev.device-exclude=lo", "--collector.netdev"},
       .changes = {"+netdev", "netdev.device-exclude=lo"}},
      {.name = "a flag wins over the file, per collector",
       .yaml = "collectors:\n  cpu: false\n  stat: false\n  netdev: {device-include: eth0}\n",
       .args = {"--collector.cpu", "--no-collector.netdev"},
       .changes = {"-stat"}},
      {.name = "a flag wins over the file, per option",
       .yaml = "collectors:\n  netdev: {device-include: eth0}\n  netclass: {device-exclude: lo}\n",
       .args = {"--collector.netdev.device-include=eth1", "--collector.netclass.device-exclude="},
       .changes = {"+netdev", "netdev.device-include=eth1", "+netclass"}},
      {.name = "the last flag wins",
       .yaml = "",
       .args = {"--no-collector.stat", "--collector.stat", "--no-collector.loadavg"},
       .changes = {"-loadavg"}},
      {.name = "unknown name in the file",
       .yaml = "collectors:\n  cpus: true\n",
       .args = {},
       .error = "unknown collector \"cpus\"" + known},
      {.name = "unknown name by flag, even switched off",
       .yaml = "",
       .args = {"--no-collector.bogus"},
       .error = "unknown collector \"bogus\"" + known},
      {.name = "unknown option in the file",
       .yaml = "collectors:\n  cpu: {fast: yes}\n",
       .args = {},
       .error = "collector cpu: unknown option \"fast\" (it takes none)"},
      {.name = "unknown option by flag",
       .yaml = "",
       .args = {"--collector.diskstats.devices=sda"},
       .error = "collector diskstats: unknown option \"devices\" (it takes device-include, "
                "device-exclude)"},
      {.name = "a regular expression that does not compile, of a collector that is off",
       .yaml = "",
       .args = {"--collector.netclass.device-include=(eth"},
       .error = "collector netclass: device-include: invalid regular expression \"(eth\": "
                "missing ): (eth"},
      {.name = "a duration that does not parse",
       .yaml = "collectors:\n  filesystem: {mount-timeout: 5}\n",
       .args = {},
       .error = "collector filesystem: mount-timeout: time: missing unit in duration \"5\""},
      {.name = "a duration the collector refuses",
       .yaml = "",
       .args = {"--collector.filesystem", "--collector.filesystem.mount-timeout=0s"},
       .error = "collector filesystem: mount-timeout: must be positive, not \"0s\""},
      {.name = "include and exclude from the two places",
       .yaml = "collectors:\n  netdev: {device-exclude: lo}\n",
       .args = {"--collector.netdev.device-include=eth0"},
       .error = "collector netdev: device-include and device-exclude are mutually exclusive"},
      {.name = "a value that is no switch",
       .yaml = "collectors:\n  cpu: [1]\n  stat: 0\n",
       .args = {"--collector.cpu"},
       .error = "collector cpu: line 2: true, false or a mapping of options expected, not !!seq; "
                "collector stat: line 3: true, false or a mapping of options expected, not "
                "!!int `0`"},
  };
  // The selection made without a file or flags, against which the switches of each case are
  // compared.
  const Result<collectors::Selection> defaults = ChooseCollectors(config::kDefaultConfig);
  ASSERT_TRUE(defaults);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing must succeed in each case, even with an unknown collector or option on the command
    // line: those names are checked later, in ChooseCollectors, where flags and file meet the same
    // rules.
    const cli::ParseOutcome parsed = cli::ParseArgs(c.args, "korvane", 80);
    ASSERT_EQ(parsed.kind, cli::ParseOutcome::Kind::Values) << parsed.text;
    config::Config config = config::kDefaultConfig;
    ASSERT_TRUE(config::DecodeConfig(c.yaml, config));
    // The file is decoded over the defaults first and the flags are laid over the result. In the
    // other order the file's values would win.
    ApplyFlagsOverFile(parsed.values, config);
    const Result<collectors::Selection> got = ChooseCollectors(config);
    // Success is compared as an empty text, so an unexpected error shows its message in the test
    // output.
    EXPECT_EQ(got ? "" : got.error().text(), c.error);
    if (!got) continue;
    std::vector<std::string> changes;
    for (size_t i = 0; i < got->collectors().size(); ++i) {
      const collectors::Chosen& now = got->collectors()[i];
      // Relies on both selections listing the same collectors in the same order, whether on or
      // off, so that index i names the same one in each.
      if (now.enabled != defaults->collectors()[i].enabled) {
        changes.push_back((now.enabled ? "+" : "-") + now.name);
      }
      for (const auto& [option, value] : now.options) {
        // An option cleared by an empty flag drops out here. With
        // "--collector.netclass.device-exclude=" over the file's "lo", only "+netclass" is left.
        if (!value.empty()) changes.push_back(now.name + "." + option + "=" + value);
      }
    }
    EXPECT_EQ(changes, c.changes);
  }
}

// Options that a collector switched off would not use are a warning.
TEST(CollectorChoiceTest, OptionsOfACollectorThatIsOffAreAWarning) {
  config::Config config = config::kDefaultConfig;
  ASSERT_TRUE(config::DecodeConfig(
      "collectors:\n  netdev: {enabled: false, device-include: eth0}\n  diskstats: false\n",
      config));
  const Result<collectors::Selection> got = ChooseCollectors(config);
  ASSERT_TRUE(got) << got.error().text();
  // Only netdev is named. The diskstats collector is off as well, but no option was given for it,
  // so nothing is lost and no warning is due.
  EXPECT_EQ(got->warnings(),
            std::vector<std::string>{"collector netdev is off: its options have no effect"});
}

// The refused paths are empty, taken by another route, relative, not in clean form, or hold a
// query mark, a fragment mark or a space. They go through SetUp, to show that the service refuses
// to start; the accepted ones need only the check itself.
TEST_F(AppTest, RefusesMetricsPathsThatCannotBeRouted) {
  for (const char* path : {"", "/", "/healthz", "/favicon.ico", "metrics", "/metrics/", "//metrics",
                           "/a/../metrics", "/m?x", "/m#x", "/m etrics"}) {
    SCOPED_TRACE(path);
    auto s = NewTestService();
    s->CommonConfig.MetricsPath = path;
    Status st = s->SetUp();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "invalid metrics path " + Quote(path) +
                  ": it must be a clean absolute path other than \"/\", \"/healthz\" and "
                  "\"/favicon.ico\"");
    // SetUp both logs the error and returns it, so the last line must repeat the returned text.
    EXPECT_EQ(Logs().back(), "error SetUp error: " + st.error().text());
  }
  for (const char* path : {"/metrics", "/a/b", "/x.y-z"})
    EXPECT_TRUE(ValidateMetricsPath(path)) << path;
}

// Blocks the termination signals in the test's thread, so that signals sent
// to it wait for a SignalWatch; restores the mask at the end.
class BlockedSignals {
 public:
  // The default action of these three signals ends the process. While blocked they stay pending
  // instead, and the watch can pick them up through its descriptor.
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  // Sends sig to this thread; true once the watch's descriptor shows it.
  static bool Raise(const SignalWatch& watch, int sig) {
    // Sent to this thread and not to the process, because a signal for the whole process could be
    // taken by another thread that does not block it.
    pthread_kill(pthread_self(), sig);
    pollfd p{watch.fd(), POLLIN, 0};
    // The zero timeout makes this a check and not a wait: a blocked signal that a thread sends to
    // itself is already pending when pthread_kill returns.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

 private:
  sigset_t old_;
};

// Each of the two stop signals takes its turn as the first, with a new watch per round, since a
// watch calls back for one stop only.
TEST_F(AppTest, SignalWatchLogsTheFirstStopSignalAndCallsBackOnce) {
  BlockedSignals blocked;
  for (auto [sig, name] : {std::pair{SIGTERM, "terminated"}, std::pair{SIGINT, "interrupt"}}) {
    SCOPED_TRACE(name);
    std::atomic<int> calls{0};
    auto watch = SignalWatch::New([&calls] { ++calls; });
    ASSERT_TRUE(watch);
    (*watch)->HandlePending();  // nothing waits yet
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(BlockedSignals::Raise(**watch, sig));
    (*watch)->HandlePending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Logs().back(), std::string("info service received signal: ") + name);
    // Counted after the first signal has been logged, so an equal count later shows that the
    // second one left no line.
    size_t logged = Logs().size();
    // A second stop signal, even of the other kind, is read and ignored.
    ASSERT_TRUE(BlockedSignals::Raise(**watch, sig == SIGTERM ? SIGINT : SIGTERM));
    (*watch)->HandlePending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Logs().size(), logged);
  }
}

// A hangup is no stop: two of them leave the callback count at 0. Nor does a stop silence it, as
// the third, sent after SIGTERM, still reopens the output and is logged.
TEST_F(AppTest, HangupReopensTheLogOutputBeforeAndAfterAStop) {
  class ReopenCounter : public logging::Output {
   public:
    Status Write(std::string_view) override { return {}; }
    Status Reopen() override {
      ++reopens;
      return {};
    }
    std::atomic<int> reopens{0};
  };
  auto output = std::make_shared<ReopenCounter>();
  // Takes the place of the NullOutput from SetUp. The test keeps its own reference to the output
  // so that it can read the count of reopenings.
  logging::Service().SetOutput(output);
  const std::string hangup = "info service received signal: hangup, log file reopened";
  BlockedSignals blocked;
  std::atomic<int> calls{0};
  auto watch = SignalWatch::New([&calls] { ++calls; });
  ASSERT_TRUE(watch);
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(BlockedSignals::Raise(**watch, SIGHUP));
    (*watch)->HandlePending();
    EXPECT_EQ(output->reopens, n);
    EXPECT_EQ(Logs().back(), hangup);
  }
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(BlockedSignals::Raise(**watch, SIGTERM));
  (*watch)->HandlePending();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Logs().back(), "info service received signal: terminated");
  // Logrotate may still come during the stop.
  ASSERT_TRUE(BlockedSignals::Raise(**watch, SIGHUP));
  (*watch)->HandlePending();
  EXPECT_EQ(output->reopens, 3);
  EXPECT_EQ(Logs().back(), hangup);
}

// Of eight threads that call Exit at nearly the same moment, exactly one must get true. That
// return value is how a caller learns that it was the one that fired the signal.
TEST_F(AppTest, ExitFromManyThreadsFiresOnce) {
  auto s = NewService("korvane", "1.2.3");
  std::atomic<int> fired{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();  // all at once, as far as possible
      if (s->Exit()) ++fired;
    });
  }
  // Set only after all eight threads have been created, so that the early ones do not finish
  // before the last has started.
  go = true;
  // With the threads joined, no call to Exit is still running when the count is read.
  for (auto& t : callers) t.join();
  EXPECT_TRUE(s->ExitSignal.Fired());
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(s->Exit());  // a later call does nothing
}

}  // namespace
}  // namespace korvane::app
