#include "expfmt/proto_format.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "expfmt/proto/metrics.pb.h"
#include "expfmt/test_families.h"

namespace korvane::expfmt {
namespace {

namespace dto = io::prometheus::client;
using metrics::NewDesc;
using metrics::SampleSink;
using metrics::ValueKind;

std::vector<dto::MetricFamily> ParseDelimited(const std::string& body) {
  google::protobuf::io::ArrayInputStream in(body.data(), static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> out;
  while (true) {
    dto::MetricFamily f;
    bool clean_eof = false;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&f, &in, &clean_eof)) {
      EXPECT_TRUE(clean_eof) << "trailing garbage after " << out.size() << " families";
      return out;
    }
    out.push_back(std::move(f));
  }
}

double ValueOf(const dto::Metric& m, ValueKind kind) {
  switch (kind) {
    case ValueKind::Counter:
      EXPECT_TRUE(m.has_counter());
      return m.counter().value();
    case ValueKind::Gauge:
      EXPECT_TRUE(m.has_gauge());
      return m.gauge().value();
    case ValueKind::Untyped:
      EXPECT_TRUE(m.has_untyped());
      return m.untyped().value();
  }
  return 0;
}

// Compares parsed families with the gathered ones, field by field.
void ExpectSameFamilies(const std::vector<dto::MetricFamily>& got, const metrics::Gathered& g) {
  ASSERT_EQ(got.size(), g.families.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& want = g.families[i];
    SCOPED_TRACE(want.name());
    EXPECT_EQ(got[i].name(), want.name());
    EXPECT_TRUE(got[i].has_help());
    EXPECT_EQ(got[i].help(), want.help());
    EXPECT_TRUE(got[i].has_type());
    const dto::MetricType types[] = {dto::COUNTER, dto::GAUGE, dto::UNTYPED};
    EXPECT_EQ(got[i].type(), types[static_cast<int>(want.type)]);
    ASSERT_EQ(got[i].metric_size(), static_cast<int>(want.samples.size()));
    for (size_t j = 0; j < want.samples.size(); ++j) {
      const dto::Metric& m = got[i].metric(static_cast<int>(j));
      const metrics::Sample& s = want.samples[j];
      ASSERT_EQ(m.label_size(), static_cast<int>(s.labels().size()));
      for (size_t k = 0; k < s.labels().size(); ++k) {
        EXPECT_EQ(m.label(static_cast<int>(k)).name(), s.labels()[k].name);
        EXPECT_EQ(m.label(static_cast<int>(k)).value(), s.labels()[k].value);
      }
      const double v = ValueOf(m, want.type);
      if (std::isnan(s.value())) {
        EXPECT_TRUE(std::isnan(v));
      } else {
        EXPECT_EQ(std::signbit(v), std::signbit(s.value()));
        EXPECT_EQ(v, s.value());
      }
      EXPECT_FALSE(m.has_timestamp_ms());
    }
  }
}

metrics::Gathered GatherWithOddNames() {
  auto dotted = NewDesc("", "", "my.metric", "h", {"le.vel"});
  auto big = NewDesc("node", "", "big", std::string(300, 'h'), {"i"});
  return testing::GatherFrom([&](SampleSink& s) {
    s.Emit(dotted, ValueKind::Counter, 0, {"é"});
    // Enough samples that lengths need several varint bytes.
    for (int i = 0; i < 200; ++i) s.Emit(big, ValueKind::Untyped, i * 1.5, {std::to_string(i)});
  });
}

TEST(DelimitedTest, ParsesBackIntoTheSameFamilies) {
  for (const metrics::Gathered& g : {testing::GatherRepresentative(), GatherWithOddNames()}) {
    ASSERT_FALSE(g.error);
    const std::string body = testing::Render(g, AppendDelimitedFamily);
    ExpectSameFamilies(ParseDelimited(body), g);
  }
}

// The hand-written wire form is byte for byte what libprotobuf makes of the
// same message.
TEST(DelimitedTest, BytesEqualLibprotobufSerialization) {
  const metrics::Gathered g = GatherWithOddNames();
  ASSERT_FALSE(g.error);
  for (const metrics::MetricFamily& f : g.families) {
    SCOPED_TRACE(f.name());
    std::string body;
    AppendDelimitedFamily(body, f);
    const auto parsed = ParseDelimited(body);
    ASSERT_EQ(parsed.size(), 1u);
    std::string want;
    google::protobuf::io::StringOutputStream out(&want);
    ASSERT_TRUE(google::protobuf::util::SerializeDelimitedToZeroCopyStream(parsed[0], &out));
    EXPECT_EQ(body.size(), want.size());
    EXPECT_TRUE(body == want);
  }
}

TEST(ProtoTextTest, NamesEscapedAndOneMessagePerFamily) {
  const metrics::Gathered g = GatherWithOddNames();
  ASSERT_FALSE(g.error);
  const metrics::MetricFamily& dotted = g.families[0];
  ASSERT_EQ(dotted.name(), "my.metric");
  struct Case {
    Escaping scheme;
    std::string_view name, label;
  };
  const Case cases[] = {{Escaping::Underscores, "my_metric", "le_vel"},
                        {Escaping::Dots, "my_dot_metric", "le_dot_vel"},
                        {Escaping::Values, "U__my_2e_metric", "U__le_2e_vel"},
                        {Escaping::AllowUTF8, "my.metric", "le.vel"}};
  for (const Case& c : cases) {
    for (bool compact : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compact ? " compact" : " multi-line"));
      std::string out;
      ASSERT_TRUE(AppendProtoTextFamily(out, dotted, c.scheme, compact));
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      if (compact) {
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
        EXPECT_NE(out[out.size() - 2], ' ');
      } else {
        EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 5) << out;
      }
      dto::MetricFamily f;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(out, &f)) << out;
      EXPECT_EQ(f.name(), c.name);
      EXPECT_EQ(f.type(), dto::COUNTER);
      ASSERT_EQ(f.metric_size(), 1);
      EXPECT_EQ(f.metric(0).label(0).name(), c.label);
      EXPECT_EQ(f.metric(0).label(0).value(), "é");  // UTF-8 kept, not octal escapes
      EXPECT_NE(out.find("\"é\""), std::string::npos) << out;
      EXPECT_TRUE(f.metric(0).has_counter());
    }
  }
}

}  // namespace
}  // namespace korvane::expfmt
