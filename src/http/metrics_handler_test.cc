// The metrics handler's body: encoded whole off the I/O thread, handed out
// in the chunks the encoder made, and cut at the same place as before when
// encoding fails part-way.
#include "http/metrics_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "helpers/decompress.h"
#include "http/server.h"
#include "http/test_client.h"
#include "metrics/metric.h"

namespace korvane::http {
namespace {

// What a FakeEncoder did, kept apart from it so that it outlives the encoder.
struct EncoderLog {
  int calls = 0;  // AddFamily and Finish
  bool gone = false;
};

// Writes 20 KiB per family (the family's index as a letter) and a trailer at
// Finish; fails at the family or the Finish it is told to.
class FakeEncoder : public expfmt::BodyEncoder {
 public:
  FakeEncoder(int fail_at_family, bool fail_finish, EncoderLog* log = nullptr)
      : fail_at_(fail_at_family), fail_finish_(fail_finish), log_(log ? log : &own_log_) {}
  ~FakeEncoder() override { log_->gone = true; }
  Status AddFamily(const metrics::MetricFamily&) override {
    ++log_->calls;
    if (added_ == fail_at_) return Error("family failed");
    out_.append(20 * 1024, static_cast<char>('a' + added_++));
    return {};
  }
  Status Finish() override {
    ++log_->calls;
    if (fail_finish_) return Error("finish failed");
    out_ += "end";
    return {};
  }

 private:
  int fail_at_;
  bool fail_finish_;
  EncoderLog own_log_;
  EncoderLog* log_;
  int added_ = 0;
};

std::string Letters(char from, int families) {
  std::string s;
  for (int i = 0; i < families; ++i) s.append(20 * 1024, static_cast<char>(from + i));
  return s;
}

TEST(EncodeBodyTest, ChunksAndTheCutOfAFailureStayWhereTheEncoderPutThem) {
  // Five families of 20 KiB: a chunk closes past 32 KiB, so after every
  // second family; a failure drops the chunk being filled.
  struct Case {
    const char* name;
    int fail_at;
    bool fail_finish;
    std::vector<std::string> chunks;
    const char* error;  // null: the body ends cleanly
  };
  const Case cases[] = {
      {"whole", -1, false, {Letters('a', 2), Letters('c', 2), Letters('e', 1) + "end"}, nullptr},
      {"first family fails", 0, false, {}, "family failed"},
      {"fails inside the second chunk", 3, false, {Letters('a', 2)}, "family failed"},
      {"finish fails", -1, true, {Letters('a', 2), Letters('c', 2)}, "finish failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderLog log;
    std::unique_ptr<BodyStream> body =
        EncodeBody(std::vector<metrics::MetricFamily>(5),
                   std::make_unique<FakeEncoder>(c.fail_at, c.fail_finish, &log));
    // Encoding is over before the stream is handed out: Next, which the
    // server's I/O thread calls, only hands out finished chunks.
    EXPECT_TRUE(log.gone);
    EXPECT_EQ(log.calls, c.fail_at >= 0 ? c.fail_at + 1 : 6);
    std::vector<std::string> got;
    Result<bool> more = true;
    for (int calls = 0; calls < 10 && more && *more; ++calls) {
      std::string out;
      more = body->Next(out);
      if (!out.empty()) got.push_back(std::move(out));
    }
    EXPECT_EQ(got.size(), c.chunks.size());
    EXPECT_TRUE(got == c.chunks);  // not EQ: a mismatch would print megabytes
    if (c.error == nullptr) {
      ASSERT_TRUE(more);
      EXPECT_FALSE(*more);
    } else {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().text(), c.error);
    }
  }
}

// A body whose encoding fails part-way: the client gets the whole chunks
// made before the failure and then a closed connection, never the end of a
// body, so it cannot take the cut body for a whole one.
TEST(EncodeBodyTest, BodyCutByAFailureNeverLooksWhole) {
  auto mux = std::make_shared<Router>();
  mux->Handle("/cut", Route{[](const HttpRequest&) {
                              Response r;
                              r.stream = EncodeBody(std::vector<metrics::MetricFamily>(5),
                                                    std::make_unique<FakeEncoder>(3, false));
                              return r;
                            },
                            nullptr, true});
  mux->Handle("/whole", Route{[](const HttpRequest&) {
                Response r;
                r.body = "whole";
                return r;
              }});
  Server server("127.0.0.1:0", mux);
  ASSERT_TRUE(server.Listen());
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });

  testing::Connection c(server.Port());
  ASSERT_TRUE(c.connected());
  testing::Reply r = c.Send("GET", "/cut");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(r.has("content-length"));
  EXPECT_FALSE(r.complete) << "the last chunk was sent after a failure";
  EXPECT_TRUE(r.body == Letters('a', 2));  // not EQ: a mismatch would print 40 KiB
  // The connection is closed rather than kept for another request.
  EXPECT_EQ(c.Send("GET", "/whole").status, 0);
  // HTTP/1.0 has no chunks: only the close can end the body, so the close
  // must not be an orderly one.
  testing::Connection old(server.Port());
  ASSERT_TRUE(old.connected());
  testing::Reply r10 = old.Send("GET", "/cut", {}, {}, 10);
  EXPECT_EQ(r10.status, 200);
  EXPECT_FALSE(r10.complete) << "a cut HTTP/1.0 body read as whole: " << r10.body.size();

  (void)server.Shutdown(std::chrono::seconds(2));
  EXPECT_TRUE(served.get());
}

// Many samples, so that the body takes several chunks.
class ManySamples : public metrics::Metric {
 public:
  void Collect(metrics::SampleSink& sink) const override {
    for (int i = 0; i < kSamples; ++i) {
      sink.Emit(desc_, metrics::ValueKind::Gauge, i, {std::to_string(i)});
    }
  }
  static constexpr int kSamples = 5000;

 private:
  metrics::DescPtr desc_ = metrics::NewDesc("korvane", "test", "value", "A value.", {"index"});
};

// The scrape's handler is held on the worker pool just before its large
// body is encoded and compressed; the I/O thread answers the health check
// meanwhile, and the body then arrives whole in its encoding.
TEST(MetricsHandlerTest, HealthCheckAnswersWhileABodyIsEncoded) {
  for (const char* encoding : {"identity", "gzip", "zstd"}) {
    SCOPED_TRACE(encoding);
    metrics::ExpositionRegistry registry;
    registry.Register(std::make_shared<ManySamples>());
    std::promise<void> encoding_started, gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto mux = std::make_shared<Router>();
    mux->Handle("/metrics", Route{NewMetricsHandler(registry, expfmt::kDefaultGzipLevel,
                                                    [&] {
                                                      encoding_started.set_value();
                                                      opened.wait();
                                                    }),
                                  nullptr, true});
    mux->Handle("/healthz", Route{[](const HttpRequest&) {
                  Response r;
                  r.body = "ok";
                  return r;
                }});
    Server server("127.0.0.1:0", mux);
    ASSERT_TRUE(server.Listen());
    const uint16_t port = server.Port();
    auto served = std::async(std::launch::async, [&] { return server.Serve(); });

    auto scrape = std::async(std::launch::async, [&] {
      return testing::Fetch(port, "GET", "/metrics", {{"Accept-Encoding", encoding}});
    });
    encoding_started.get_future().wait();  // and stays there until the gate opens
    auto health =
        std::async(std::launch::async, [&] { return testing::Fetch(port, "GET", "/healthz"); });
    // Bounded, so a server whose I/O thread is held fails here rather than hang.
    const bool answered = health.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.set_value();
    EXPECT_TRUE(answered);
    if (answered) {
      EXPECT_EQ(health.get().body, "ok");
    }

    testing::Reply r = scrape.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    const std::string content_encoding = r.header("content-encoding");
    EXPECT_EQ(content_encoding, std::string(encoding) == "identity" ? "" : encoding);
    std::optional<std::string> body = korvane::testing::Decompress(content_encoding, r.body);
    ASSERT_TRUE(body);
    EXPECT_GT(body->size(), 2 * kMetricsChunkBytes);
    EXPECT_NE(body->find("korvane_test_value{index=\"0\"} 0\n"), std::string::npos);
    EXPECT_NE(body->find("korvane_test_value{index=\"4999\"} 4999\n"), std::string::npos);
    (void)server.Shutdown(std::chrono::seconds(2));
    EXPECT_TRUE(served.get());
  }
}

TEST(MetricsHandlerTest, UncompressedBodyArrivesWholeAcrossChunks) {
  metrics::ExpositionRegistry registry;
  registry.Register(std::make_shared<ManySamples>());
  auto mux = std::make_shared<Router>();
  mux->Handle("/metrics", Route{NewMetricsHandler(registry), nullptr, true});
  Server server("127.0.0.1:0", mux);
  ASSERT_TRUE(server.Listen());
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });
  testing::Reply r = testing::Fetch(server.Port(), "GET", "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete);
  EXPECT_GT(r.body.size(), 2 * kMetricsChunkBytes);
  EXPECT_EQ(r.body.find("korvane_test_value{index=\"0\"} 0\n") != std::string::npos, true);
  EXPECT_EQ(r.body.find("korvane_test_value{index=\"4999\"} 4999\n") != std::string::npos, true);
  testing::Reply head = testing::Fetch(server.Port(), "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  (void)server.Shutdown(std::chrono::seconds(2));
  EXPECT_TRUE(served.get());
}

}  // namespace
}  // namespace korvane::http
