/*
 * Holds the wire and text forms of metric families to what libprotobuf reads and writes. Some
 * tests parse the output back and compare it field by field with the gathered samples; others
 * compare it byte by byte with libprotobuf's own serialization or printing. For the random
 * families, ToMessage builds the same family as a message, and LibprotobufText and
 * LibprotobufDelimited turn that into the expected bytes. The last test spells its expected text
 * out, so it does not depend on how the linked library prints.
 */
#include "expfmt/proto_format.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "expfmt/proto/metrics.pb.h"
#include "expfmt/test_families.h"
#include "expfmt/text_format.h"

namespace korvane::expfmt {
namespace {

namespace dto = io::prometheus::client;
using metrics::NewDesc;
using metrics::SampleSink;
using metrics::ValueKind;

// Reads length-prefixed messages until the input ends. The parse call returns false at the end and
// on bad input alike; clean_eof is true only when the input stopped exactly between two messages,
// so a cut-off or malformed message fails the test, and the families read before it are still
// returned. An empty body gives an empty vector.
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

// The presence checks matter because the getter of an absent submessage returns a default one
// whose value is 0: without them a missing gauge would pass for a gauge at 0.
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
    case ValueKind::Summary:
    case ValueKind::Histogram:
      break;
  }
  // gtest's fatal checks need a function that returns void, so this one records the failure and
  // hands back 0.
  ADD_FAILURE() << "no single value in a summary or histogram";
  return 0;
}

// NaN is unequal to itself, so it is checked only for being NaN, whatever its sign and payload.
// For other values the sign is compared as well, because -0.0 == 0.0 holds and would hide a lost
// sign.
void ExpectSameDouble(double got, double want) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    EXPECT_EQ(std::signbit(got), std::signbit(want));
    EXPECT_EQ(got, want);
  }
}

// A decoded Summary or Histogram against the sample's distribution.
void ExpectSameDistribution(const dto::Metric& m, const metrics::Distribution& d) {
  if (d.kind() == ValueKind::Summary) {
    ASSERT_TRUE(m.has_summary());
    EXPECT_EQ(m.summary().sample_count(), d.count());
    ExpectSameDouble(m.summary().sample_sum(), d.sum());
    // Fatal, because the loop below indexes both lists with the same i. It ends this function
    // only; the caller goes on with its next sample.
    ASSERT_EQ(m.summary().quantile_size(), static_cast<int>(d.quantiles().size()));
    for (size_t i = 0; i < d.quantiles().size(); ++i) {
      const dto::Quantile& q = m.summary().quantile(static_cast<int>(i));
      ExpectSameDouble(q.quantile(), d.quantiles()[i].quantile);
      ExpectSameDouble(q.value(), d.quantiles()[i].value);
    }
    return;
  }
  ASSERT_TRUE(m.has_histogram());
  EXPECT_EQ(m.histogram().sample_count(), d.count());
  ExpectSameDouble(m.histogram().sample_sum(), d.sum());
  ASSERT_EQ(m.histogram().bucket_size(), static_cast<int>(d.buckets().size()));
  for (size_t i = 0; i < d.buckets().size(); ++i) {
    const dto::Bucket& b = m.histogram().bucket(static_cast<int>(i));
    EXPECT_EQ(b.cumulative_count(), d.buckets()[i].cumulative_count);
    ExpectSameDouble(b.upper_bound(), d.buckets()[i].upper_bound);
  }
}

// The MetricType of each ValueKind, in the enum's order.
constexpr dto::MetricType kTypes[] = {dto::COUNTER, dto::GAUGE, dto::UNTYPED, dto::SUMMARY,
                                      dto::HISTOGRAM};

// Compares parsed families with the gathered ones, field by field.
void ExpectSameFamilies(const std::vector<dto::MetricFamily>& got, const metrics::Gathered& g) {
  ASSERT_EQ(got.size(), g.families.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& want = g.families[i];
    SCOPED_TRACE(want.name());
    EXPECT_EQ(got[i].name(), want.name());
    // An absent help reads as an empty string and an absent type as the enum's first value, so
    // presence is checked apart from the value.
    EXPECT_TRUE(got[i].has_help());
    EXPECT_EQ(got[i].help(), want.help());
    EXPECT_TRUE(got[i].has_type());
    EXPECT_EQ(got[i].type(), kTypes[static_cast<int>(want.type)]);
    ASSERT_EQ(got[i].metric_size(), static_cast<int>(want.samples.size()));
    for (size_t j = 0; j < want.samples.size(); ++j) {
      const dto::Metric& m = got[i].metric(static_cast<int>(j));
      const metrics::Sample& s = want.samples[j];
      ASSERT_EQ(m.label_size(), static_cast<int>(s.labels().size()));
      for (size_t k = 0; k < s.labels().size(); ++k) {
        EXPECT_EQ(m.label(static_cast<int>(k)).name(), s.labels()[k].name);
        EXPECT_EQ(m.label(static_cast<int>(k)).value(), s.labels()[k].value);
      }
      // The pointer decides which comparison applies. If it is null although the family is a
      // summary or histogram, ValueOf reports the mismatch.
      if (const metrics::Distribution* d = s.distribution()) {
        ExpectSameDistribution(m, *d);
      } else {
        ExpectSameDouble(ValueOf(m, want.type), s.value());
      }
      // Gathered samples are written without a time, and a timestamp field that is present, even
      // at 0, would be a different message.
      EXPECT_FALSE(m.has_timestamp_ms());
    }
  }
}

// One family has dots in its metric and label names, which makes them depend on the escaping
// scheme. The other is there for its lengths: up to 127 fits in one varint byte, while the
// 300-byte help needs two (0xAC 0x02), as does the family's own length with 200 samples of more
// than 20 bytes each.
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
  for (const metrics::Gathered& g :
       {testing::GatherRepresentative(), GatherWithOddNames(), testing::GatherDistributions()}) {
    ASSERT_FALSE(g.error);
    const std::string body = testing::Render(g, AppendDelimitedFamily);
    ExpectSameFamilies(ParseDelimited(body), g);
  }
}

// The hand-written wire form is byte for byte what libprotobuf makes of the
// same message.
TEST(DelimitedTest, BytesEqualLibprotobufSerialization) {
  // The expected bytes come from parsing the writer's own output and serializing it again. That
  // shows up fields out of order or lengths in overlong varints, but not a wrong value, which
  // would survive the round trip; values are compared by the test before this one.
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
    // Compared as a plain condition so that a mismatch does not print kilobytes of binary; the
    // size check above gives the first hint.
    EXPECT_TRUE(body == want);
  }
}

TEST(ProtoTextTest, NamesEscapedAndOneMessagePerFamily) {
  const metrics::Gathered g = GatherWithOddNames();
  ASSERT_FALSE(g.error);
  // The cases below are written for the dotted family, so the test depends on it coming first; the
  // assertion on its name stops the test if that order changes.
  const metrics::MetricFamily& dotted = g.families[0];
  ASSERT_EQ(dotted.name(), "my.metric");
  struct Case {
    Escaping scheme;
    std::string_view name, label;
  };
  // The dot is the only character here that the schemes treat differently. Values writes its code
  // point in hex between underscores, 0x2e giving _2e_, and puts U__ in front of the name. The
  // label name goes through the same rewriting as the metric name.
  const Case cases[] = {{Escaping::Underscores, "my_metric", "le_vel"},
                        {Escaping::Dots, "my_dot_metric", "le_dot_vel"},
                        {Escaping::Values, "U__my_2e_metric", "U__le_2e_vel"},
                        {Escaping::AllowUTF8, "my.metric", "le.vel"}};
  for (const Case& c : cases) {
    for (bool compact : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compact ? " compact" : " multi-line"));
      std::string out;
      AppendProtoTextFamily(out, dotted, c.scheme, compact);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      if (compact) {
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
        // libprotobuf's one-line output ends in a blank; the line break must take its place
        // instead of following it.
        EXPECT_NE(out[out.size() - 2], ' ');
      } else {
        // With one label and one counter the multi-line form has 13 line breaks, counting the
        // blank line at the end, so the bound is loose and only tells the two layouts apart.
        EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 5) << out;
      }
      dto::MetricFamily f;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(out, &f)) << out;
      EXPECT_EQ(f.name(), c.name);
      EXPECT_EQ(f.type(), dto::COUNTER);
      ASSERT_EQ(f.metric_size(), 1);
      EXPECT_EQ(f.metric(0).label(0).name(), c.label);
      EXPECT_EQ(f.metric(0).label(0).value(), "é");  // UTF-8 kept, not octal escapes
      // The parser turns an octal \303\251 back into the same two bytes, so the parsed value would
      // match either way; only the raw text shows which form was written.
      EXPECT_NE(out.find("\"é\""), std::string::npos) << out;
      EXPECT_TRUE(f.metric(0).has_counter());
    }
  }
}

// The family as a libprotobuf message, names rewritten by the scheme;
// AllowUTF8 keeps them as they are, as the delimited form does.
dto::MetricFamily ToMessage(const metrics::MetricFamily& family, Escaping scheme) {
  dto::MetricFamily msg;
  msg.set_name(EscapeName(family.name(), scheme));
  // Set even when empty: setting a field marks it present, and libprotobuf then writes it, as the
  // hand-written forms do with an empty help. The same goes for a sample value of 0 further down.
  msg.set_help(family.help());
  msg.set_type(kTypes[static_cast<int>(family.type)]);
  for (const metrics::Sample& s : family.samples) {
    dto::Metric* m = msg.add_metric();
    for (const metrics::Label& l : s.labels()) {
      dto::LabelPair* lp = m->add_label();
      lp->set_name(EscapeName(l.name, scheme));
      lp->set_value(l.value);
    }
    switch (family.type) {
      case ValueKind::Counter:
        m->mutable_counter()->set_value(s.value());
        break;
      case ValueKind::Gauge:
        m->mutable_gauge()->set_value(s.value());
        break;
      case ValueKind::Untyped:
        m->mutable_untyped()->set_value(s.value());
        break;
      case ValueKind::Summary: {
        // Dereferenced without a check, so a summary or histogram family must carry a distribution
        // in each of its samples, as RandomFamilies arranges.
        const metrics::Distribution& d = *s.distribution();
        dto::Summary* summary = m->mutable_summary();
        summary->set_sample_count(d.count());
        summary->set_sample_sum(d.sum());
        for (const metrics::Quantile& q : d.quantiles()) {
          dto::Quantile* pq = summary->add_quantile();
          pq->set_quantile(q.quantile);
          pq->set_value(q.value);
        }
        break;
      }
      case ValueKind::Histogram: {
        const metrics::Distribution& d = *s.distribution();
        dto::Histogram* histogram = m->mutable_histogram();
        histogram->set_sample_count(d.count());
        histogram->set_sample_sum(d.sum());
        for (const metrics::Bucket& b : d.buckets()) {
          dto::Bucket* pb = histogram->add_bucket();
          pb->set_cumulative_count(b.cumulative_count);
          pb->set_upper_bound(b.upper_bound);
        }
        break;
      }
    }
  }
  return msg;
}

// What the service sent while it printed through libprotobuf: the printer's
// output with UTF-8 string escaping, the one-line form's trailing blank
// replaced by the line break, the multi-line form followed by one.
std::string LibprotobufText(const dto::MetricFamily& msg, bool compact) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(compact);
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  EXPECT_TRUE(printer.PrintToString(msg, &text));
  if (compact && !text.empty() && text.back() == ' ') text.pop_back();
  text.push_back('\n');
  return text;
}

// The helper's coded stream hands back the buffer space it did not use before the call returns, so
// out already has its final length while stream is still in scope.
std::string LibprotobufDelimited(const dto::MetricFamily& msg) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  EXPECT_TRUE(google::protobuf::util::SerializeDelimitedToZeroCopyStream(msg, &stream));
  return out;
}

// Families with a fixed seed, so a failure repeats. Names and label values
// draw from pieces that the escapes and the name schemes treat apart:
// quotes, backslashes, line breaks, control bytes, DEL, multi-byte UTF-8 and
// bytes that are not valid UTF-8. Values are the edges of "%.15g or %.17g"
// and of the exponent form, or random bit patterns (denormals, NaN payloads,
// huge magnitudes). Summary and histogram series get counts of every varint
// length and points drawn from the same values.
class RandomFamilies {
 public:
  // The same seed repeats the same families within one build. Another standard library or compiler
  // may draw others, because the algorithm of uniform_int_distribution and the evaluation order of
  // function arguments are left open by the language.
  explicit RandomFamilies(uint64_t seed) : rng_(seed) {}

  // Returns a family of one to six samples with up to four labels each. It is put together
  // directly instead of being gathered through a registry, so repeated label names, invalid UTF-8
  // and unsorted points all reach the writers.
  metrics::MetricFamily Next() {
    const bool odd_names = Chance(2);
    std::vector<std::string> label_names;
    const size_t n_labels = Below(5);
    for (size_t i = 0; i < n_labels; ++i) label_names.push_back(Name(odd_names));
    metrics::DescPtr desc =
        NewDesc("", "", Name(odd_names), String(Below(40)), std::move(label_names));
    // Covers the five kinds by number. A new ValueKind needs this bound raised, and an entry in
    // kTypes and a case in ToMessage.
    const auto kind = static_cast<ValueKind>(Below(5));
    metrics::MetricFamily f{desc, kind, {}};
    const size_t n_samples = 1 + Below(6);
    for (size_t i = 0; i < n_samples; ++i) {
      std::vector<metrics::Label> labels;
      // label_names was moved into the desc, so the names are read back from there.
      for (const std::string& name : desc->variable_labels()) {
        labels.push_back({name, String(Below(16))});
      }
      if (metrics::IsDistribution(kind)) {
        f.samples.push_back(
            metrics::Sample::UncheckedForTest(desc, Distribution(kind), std::move(labels)));
      } else {
        f.samples.push_back(
            metrics::Sample::UncheckedForTest(desc, kind, Value(), std::move(labels)));
      }
    }
    return f;
  }

 private:
  // Uniform over 0 to n - 1, both included. n must be at least 1, since 0 - 1 wraps round to the
  // largest size_t.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // 0 to 2^64 - 1, spread over the varint lengths.
  uint64_t Count() { return rng_() >> Below(64); }

  // Points are drawn independently, so bounds may be unsorted or NaN, bucket counts need not
  // accumulate, and there may be no points at all. The comparison only needs both sides to carry
  // the same points in the same order.
  metrics::DistributionPtr Distribution(ValueKind kind) {
    const size_t n_points = Below(5);
    if (kind == ValueKind::Summary) {
      std::vector<metrics::Quantile> quantiles;
      for (size_t i = 0; i < n_points; ++i) quantiles.push_back({Value(), Value()});
      return metrics::Distribution::Summary(Count(), Value(), std::move(quantiles));
    }
    std::vector<metrics::Bucket> buckets;
    for (size_t i = 0; i < n_points; ++i) buckets.push_back({Value(), Count()});
    return metrics::Distribution::Histogram(Count(), Value(), std::move(buckets));
  }
  bool Chance(size_t one_in) { return Below(one_in) == 0; }

  // Joins the given number of pieces, not bytes; 0 gives an empty string. Neighbours can combine:
  // \xc3 followed by \x80 is a valid two-byte character, while either alone is invalid. The NUL
  // piece needs its explicit length, as a string_view made from the bare literal would be empty.
  std::string String(size_t pieces) {
    static const std::string_view kPieces[] = {"a",        "Z",
                                               "0",        "_",
                                               ":",        ".",
                                               " ",        "-",
                                               "\"",       "'",
                                               "\\",       "\n",
                                               "\r",       "\t",
                                               {"\0", 1},  "\x01",
                                               "\x1f",     "\x7f",
                                               "?",        "é",
                                               "日",       "😀",
                                               "\x80",     "\xff",
                                               "\xc3",     "\xed\xa0\x80",
                                               "\xf4\x90", "42",
                                               "abc",      "{}",
                                               "=",        ","};
    std::string s;
    for (size_t i = 0; i < pieces; ++i) s += kPieces[Below(std::size(kPieces))];
    return s;
  }

  // Mostly names that every scheme keeps; some with anything in them.
  std::string Name(bool odd) {
    // In a family with odd names each name is odd half the time, so about a quarter of all names
    // are. An odd name has one to six pieces and is never empty.
    if (odd && Chance(2)) return String(1 + Below(6));
    static const std::string_view kLegacy[] = {"node_cpu", "mode", "le", "x:y", "Mem_Total2"};
    return std::string(kLegacy[Below(std::size(kLegacy))]);
  }

  // One draw in three comes from the edges. The printer keeps 15 digits if they read back as the
  // same double and takes 17 otherwise: 2^53 cut to 15 digits is 9.00719925474099e+15, which reads
  // back 2 too low, so it prints as 9007199254740992. The nextafter entries sit right beside a
  // listed value.
  double Value() {
    static const double kEdges[] = {
        0.0,
        -0.0,
        1,
        -1,
        1e-05,
        std::nextafter(1e-05, 0.0),
        0.0001,
        1e+21,
        std::nextafter(1e+21, INFINITY),
        1e15,
        1e16,
        1e17,
        0.1,
        -0.1,
        1.0 / 3,
        9007199254740992.0,  // 2^53; 2^53 + 1 rounds to it
        9007199254740994.0,
        18446744073709551615.0,  // a 64-bit counter at its end
        123456789012345678.0,
        DBL_MIN,
        std::nextafter(DBL_MIN, 0.0),  // the largest denormal
        std::numeric_limits<double>::denorm_min(),
        1e-310,
        DBL_MAX,
        -DBL_MAX,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    switch (Below(3)) {
      case 0:
        return kEdges[Below(std::size(kEdges))];
      case 1: {
        // All 64 bits are random, so exponents spread evenly over their whole range and about 1
        // value in 2048 is an infinity or NaN. memcpy reinterprets the bits without breaking the
        // aliasing rules.
        const uint64_t bits = rng_();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      // Whole numbers from -1000000 to 999999 over a power of ten from 0 to 11: a draw of 1234567
      // with exponent 3 gives 234.567. The cast to a signed type comes before the subtraction,
      // which would otherwise wrap for draws below 1000000.
      default:
        // Decimals of a few digits, which %.15g mostly reads back.
        return static_cast<double>(static_cast<int64_t>(Below(2000000)) - 1000000) /
               std::pow(10.0, static_cast<double>(Below(12)));
    }
  }

  // Shared by all draws, each of which advances it, so adding or removing one changes every value
  // drawn after it.
  std::mt19937_64 rng_;
};

// The hand-written text forms and wire form are byte for byte what libprotobuf
// makes of the same message, under every escaping scheme.
TEST(ProtoFormatsTest, EqualLibprotobufOnRandomFamilies) {
  // Each family is compared nine times: once in wire form, then in two layouts under each of four
  // schemes. The checks are fatal, so the run stops at the first difference, and the traces name
  // the family, scheme and layout.
  RandomFamilies families(20261215);
  for (int i = 0; i < 500; ++i) {
    const metrics::MetricFamily f = families.Next();
    SCOPED_TRACE("family " + std::to_string(i));
    std::string got;
    AppendDelimitedFamily(got, f);
    ASSERT_EQ(got, LibprotobufDelimited(ToMessage(f, Escaping::AllowUTF8)));
    for (Escaping scheme :
         {Escaping::Underscores, Escaping::Dots, Escaping::Values, Escaping::AllowUTF8}) {
      const dto::MetricFamily msg = ToMessage(f, scheme);
      for (bool compact : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(scheme)) + (compact ? " compact" : ""));
        // The writers append, so what the previous form left must go first.
        got.clear();
        AppendProtoTextFamily(got, f, scheme, compact);
        ASSERT_EQ(got, LibprotobufText(msg, compact));
      }
    }
  }
}

// One family in both text forms, spelled out: the layout, the escapes (octal
// for control bytes, UTF-8 kept) and the double formatting.
TEST(ProtoTextTest, WritesTheLayoutAndEscapes) {
  auto desc = NewDesc("", "", "m", "say \"hi\"", {"a"});
  metrics::MetricFamily f{desc, ValueKind::Gauge, {}};
  f.samples.push_back(metrics::Sample::UncheckedForTest(
      desc, ValueKind::Gauge, 1.0 / 3, {{desc->variable_labels()[0], "é\n\x01\\"}}));
  f.samples.push_back(metrics::Sample::UncheckedForTest(desc, ValueKind::Gauge, 1e21,
                                                        {{desc->variable_labels()[0], ""}}));
  std::string multi, one;
  AppendProtoTextFamily(multi, f, Escaping::Underscores, false);
  AppendProtoTextFamily(one, f, Escaping::Underscores, true);
  // 1.0 / 3 needs 17 digits to read back, while 1e21 gets by with one. An empty label value is
  // still written, as a pair of quotes. The lone line break at the end is the one that follows the
  // family.
  EXPECT_EQ(multi,
            "name: \"m\"\n"
            "help: \"say \\\"hi\\\"\"\n"
            "type: GAUGE\n"
            "metric {\n"
            "  label {\n"
            "    name: \"a\"\n"
            "    value: \"é\\n\\001\\\\\"\n"
            "  }\n"
            "  gauge {\n"
            "    value: 0.33333333333333331\n"
            "  }\n"
            "}\n"
            "metric {\n"
            "  label {\n"
            "    name: \"a\"\n"
            "    value: \"\"\n"
            "  }\n"
            "  gauge {\n"
            "    value: 1e+21\n"
            "  }\n"
            "}\n"
            "\n");
  EXPECT_EQ(one,
            "name: \"m\" help: \"say \\\"hi\\\"\" type: GAUGE "
            "metric { label { name: \"a\" value: \"é\\n\\001\\\\\" } gauge { value: "
            "0.33333333333333331 } } "
            "metric { label { name: \"a\" value: \"\" } gauge { value: 1e+21 } }\n");
}

}  // namespace
}  // namespace korvane::expfmt
