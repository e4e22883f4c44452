/*
 * Checks the text encoder from the bottom up: number formatting, then name escaping, then whole
 * families. Numbers are compared with fixed strings, with a read back through strtod and with
 * std::to_chars. The family tests gather metrics in memory, hand the families to AppendTextFamily
 * and compare the complete output, so order, spaces and line ends all count. The pseudo-random
 * values start from a fixed seed, so each run tests the same ones. The last test compares a gather
 * with a golden file.
 */
#include "expfmt/text_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "expfmt/test_families.h"

namespace korvane::expfmt {
namespace {

using metrics::NewDesc;
using metrics::SampleSink;
using metrics::ValueKind;

// Starts from an empty buffer, because AppendFloat adds to what it is given; the result is the
// text of this one value.
std::string Float(double v) {
  std::string out;
  AppendFloat(out, v);
  return out;
}

TEST(AppendFloatTest, ShortestRoundTripWithExponentThresholds) {
  struct Case {
    double v;
    std::string_view want;
  };
  // The form follows the decimal exponent, not the number of digits: 123456.7 has exponent 5 and
  // stays plain, while 1234567 has exponent 6 and becomes 1.234567e+06. 999999.9999999999 must not
  // be rounded up across the threshold. A NaN prints the same whatever its sign bit.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.30000000000000004, "0.30000000000000004"},
      // Decimal exponent 5 and 6: the upper threshold.
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {999999.9999999999, "999999.9999999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {10000000, "1e+07"},
      {-123456789, "-1.23456789e+08"},
      {1.8e9, "1.8e+09"},
      {16777216000, "1.6777216e+10"},
      {1e100, "1e+100"},
      // Decimal exponent -4 and -5: the lower threshold.
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-0.0001, "-0.0001"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {1e-100, "1e-100"},
      // 2^53 + 1 is not a double: it reads as 2^53.
      {9007199254740993.0, "9.007199254740992e+15"},
      {9007199254740991.0, "9.007199254740991e+15"},
      // Extremes and subnormals.
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {1e-310, "1e-310"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Float(c.v), c.want);
  }
}

// Every finite output reads back to the same double.
TEST(AppendFloatTest, ReadsBackExactly) {
  // State of a xorshift generator, advanced by three shift-and-xor steps. It must not start at
  // zero, because zero would only ever produce zero.
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double v;
    // Takes the 64 bits as the representation of a double, so the samples spread over the whole
    // exponent range and both signs instead of gathering around everyday sizes.
    std::memcpy(&v, &bits, sizeof v);
    // Infinities are not finite output, and a NaN would fail the comparison below because it does
    // not equal itself.
    if (!std::isfinite(v)) continue;
    const std::string s = Float(v);
    // Exact equality, with no tolerance: a digit too few could read back as a neighbouring double.
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// Whole numbers take a path of their own; it must write what the rule says:
// plain digits below 10^6, else the shortest scientific form.
TEST(AppendFloatTest, WholeNumbersMatchTheGeneralRule) {
  // Builds the expected text without AppendFloat. The cast to an integer drops any fraction, so
  // this serves whole numbers only. Without a precision, to_chars picks the shortest digits:
  // 1000000 gives 1e+06 and 120000000 gives 1.2e+08.
  auto want = [](double v) {
    if (std::fabs(v) < 1e6) return std::to_string(static_cast<int64_t>(v));
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return std::string(buf, r.ptr);
  };
  std::vector<double> values = {2,
                                -2,
                                999999,
                                -999999,
                                1000000,
                                1000001,
                                120000000,
                                9007199254740991.0,
                                -9007199254740991.0,
                                4503599627370497.0,
                                1e15,
                                123456789012345.0};
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    // The shift below runs from 11 to 60, which leaves 53 down to 4 of the 64 bits. An integer of
    // at most 53 bits converts to double exactly, so no value is rounded on the way. The lowest
    // bit picks the sign.
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    // Magnitudes spread over every digit count up to 2^53.
    const double v = static_cast<double>(bits >> (11 + bits % 50)) * (bits & 1 ? -1 : 1);
    // The table test above covers 0, 1 and -1. Negative zero is dropped as well, since it compares
    // equal to 0.
    if (v != 0 && v != 1 && v != -1) values.push_back(v);
  }
  for (double v : values) EXPECT_EQ(Float(v), want(v)) << static_cast<int64_t>(v);
}

TEST(EscapeNameTest, Schemes) {
  struct Case {
    std::string name;
    std::string_view underscores, dots, values;
  };
  // Dots doubles an underscore and writes "." as "_dot_"; values puts "U__" in front, doubles
  // underscores and writes other characters as the hex code point between underscores, so "."
  // becomes "_2e_". Replacement goes by character, not by byte: "é" is two bytes but gives one
  // "_e9_". A byte that is not valid UTF-8 counts as U+FFFD. The literal after \xff is split
  // because "b" would otherwise be read as another hex digit.
  const Case cases[] = {
      // Legacy names are never rewritten, not even by dots.
      {"node_cpu_seconds_total", "node_cpu_seconds_total", "node_cpu_seconds_total",
       "node_cpu_seconds_total"},
      {"a:b_c", "a:b_c", "a:b_c", "a:b_c"},
      {"my.metric", "my_metric", "my_dot_metric", "U__my_2e_metric"},
      {"my_metric.x", "my_metric_x", "my__metric_dot_x", "U__my__metric_2e_x"},
      {"1abc", "_abc", "__abc", "U___31_abc"},
      {"a-b", "a_b", "a__b", "U__a_2d_b"},
      {"café", "caf_", "caf__", "U__caf_e9_"},
      {"\xF0\x9F\x98\x80x", "_x", "__x", "U___1f600_x"},
      {"a\xff"
       "b",
       "a_b", "a__b", "U__a_fffd_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeName(c.name, Escaping::Underscores), c.underscores);
    EXPECT_EQ(EscapeName(c.name, Escaping::Dots), c.dots);
    EXPECT_EQ(EscapeName(c.name, Escaping::Values), c.values);
    // Even malformed bytes pass through: the name holding 0xff comes back as it went in.
    EXPECT_EQ(EscapeName(c.name, Escaping::AllowUTF8), c.name);
  }
}

// Backslash and newline are escaped in both places, but a double quote only in the label value,
// where it would end the quoted text early. HELP text runs to the end of its line, so a raw
// newline there would start a bogus line.
TEST(TextFormatTest, EscapesHelpAndLabelValues) {
  // The empty second part leaves no extra separator: the full name is node_x.
  auto d = NewDesc("node", "", "x", "a \\ b\nc \"d\"", {"l"});
  auto g =
      testing::GatherFrom([&](SampleSink& s) { s.Emit(d, ValueKind::Gauge, 2, {"q\"b\\n\nx"}); });
  ASSERT_FALSE(g.error);
  std::string out;
  AppendTextFamily(out, g.families[0], Escaping::Underscores);
  EXPECT_EQ(out,
            "# HELP node_x a \\\\ b\\nc \"d\"\n"
            "# TYPE node_x gauge\n"
            "node_x{l=\"q\\\"b\\\\n\\nx\"} 2\n");
}

TEST(TextFormatTest, NamesUnderEachScheme) {
  auto dotted = NewDesc("", "", "my.metric", "h", {"le.vel", "ok"});
  auto plain = NewDesc("", "", "my.bare", "");
  // Emitted with my.metric first, yet the expected text starts with my.bare: families do not come
  // out in the order of emission.
  auto g = testing::GatherFrom([&](SampleSink& s) {
    s.Emit(dotted, ValueKind::Counter, 1, {"a", "b"});
    s.Emit(plain, ValueKind::Untyped, 3);
  });
  ASSERT_FALSE(g.error);
  struct Case {
    Escaping scheme;
    std::string_view want;
  };
  // Label names are escaped one by one: under values "le.vel" becomes "U__le_2e_vel", while the
  // legacy "ok" stays bare under all four schemes. An empty help text still gets its HELP line,
  // which then ends in a space.
  const Case cases[] = {
      {Escaping::Underscores,
       "# HELP my_bare \n# TYPE my_bare untyped\nmy_bare 3\n"
       "# HELP my_metric h\n# TYPE my_metric counter\nmy_metric{le_vel=\"a\",ok=\"b\"} 1\n"},
      {Escaping::Dots,
       "# HELP my_dot_bare \n# TYPE my_dot_bare untyped\nmy_dot_bare 3\n"
       "# HELP my_dot_metric h\n# TYPE my_dot_metric counter\n"
       "my_dot_metric{le_dot_vel=\"a\",ok=\"b\"} 1\n"},
      {Escaping::Values,
       "# HELP U__my_2e_bare \n# TYPE U__my_2e_bare untyped\nU__my_2e_bare 3\n"
       "# HELP U__my_2e_metric h\n# TYPE U__my_2e_metric counter\n"
       "U__my_2e_metric{U__le_2e_vel=\"a\",ok=\"b\"} 1\n"},
      // Quoted names; a quoted metric name moves inside the braces.
      {Escaping::AllowUTF8,
       "# HELP \"my.bare\" \n# TYPE \"my.bare\" untyped\n{\"my.bare\"} 3\n"
       "# HELP \"my.metric\" h\n# TYPE \"my.metric\" counter\n"
       "{\"my.metric\",\"le.vel\"=\"a\",ok=\"b\"} 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scheme));
    std::string out;
    // Both families go into one buffer, so this also checks that a call keeps what is already
    // there.
    for (const auto& f : g.families) AppendTextFamily(out, f, c.scheme);
    EXPECT_EQ(out, c.want);
  }
}

// Summary and histogram series, line by line as client libraries write them;
// the suffixed names escape as the family's name does.
TEST(TextFormatTest, SummariesAndHistograms) {
  const metrics::Gathered g = testing::GatherDistributions();
  ASSERT_FALSE(g.error) << g.error->text();
  // The scheme cases below index the second family, so the count has to hold first.
  ASSERT_EQ(g.families.size(), 3u);
  std::string out;
  for (const auto& f : g.families) AppendTextFamily(out, f, Escaping::Underscores);
  // Bucket counts are cumulative: 1, 10, 12 for code 200, where the +Inf bucket equals _count. The
  // le or quantile label follows the sample's own labels, and its value is written like a sample
  // value, hence "1e-05". Counts take the same number form, so three million prints as 3e+06.
  EXPECT_EQ(out,
            "# HELP http_request_duration_seconds Request latency.\n"
            "# TYPE http_request_duration_seconds histogram\n"
            "http_request_duration_seconds_bucket{code=\"200\",path=\"/\",le=\"1e-05\"} 1\n"
            "http_request_duration_seconds_bucket{code=\"200\",path=\"/\",le=\"0.5\"} 10\n"
            "http_request_duration_seconds_bucket{code=\"200\",path=\"/\",le=\"+Inf\"} 12\n"
            "http_request_duration_seconds_sum{code=\"200\",path=\"/\"} 3.25\n"
            "http_request_duration_seconds_count{code=\"200\",path=\"/\"} 12\n"
            "http_request_duration_seconds_bucket{code=\"500\",path=\"/\",le=\"1e-05\"} 0\n"
            "http_request_duration_seconds_bucket{code=\"500\",path=\"/\",le=\"0.5\"} 0\n"
            "http_request_duration_seconds_bucket{code=\"500\",path=\"/\",le=\"+Inf\"} 2\n"
            "http_request_duration_seconds_sum{code=\"500\",path=\"/\"} 7.5\n"
            "http_request_duration_seconds_count{code=\"500\",path=\"/\"} 2\n"
            "# HELP job_seconds h\n"
            "# TYPE job_seconds histogram\n"
            "job_seconds_bucket{le=\"1\"} 0\n"
            "job_seconds_bucket{le=\"+Inf\"} 0\n"
            "job_seconds_sum 0\n"
            "job_seconds_count 0\n"
            "# HELP rpc_seconds RPC latency.\n"
            "# TYPE rpc_seconds summary\n"
            "rpc_seconds{service=\"a\",quantile=\"0.5\"} 0.25\n"
            "rpc_seconds{service=\"a\",quantile=\"0.99\"} NaN\n"
            "rpc_seconds_sum{service=\"a\"} 1e+06\n"
            "rpc_seconds_count{service=\"a\"} 3e+06\n");

  struct Case {
    Escaping scheme;
    std::string_view want;
  };
  // The suffix is joined after the family name is escaped. Escaping "job.seconds_bucket" as a
  // whole would double its underscore and give "U__job_2e_seconds__bucket" under values. With
  // quoted names the suffix belongs inside the quotes.
  const Case cases[] = {
      {Escaping::Dots,
       "# HELP job_dot_seconds h\n# TYPE job_dot_seconds histogram\n"
       "job_dot_seconds_bucket{le=\"1\"} 0\njob_dot_seconds_bucket{le=\"+Inf\"} 0\n"
       "job_dot_seconds_sum 0\njob_dot_seconds_count 0\n"},
      {Escaping::Values,
       "# HELP U__job_2e_seconds h\n# TYPE U__job_2e_seconds histogram\n"
       "U__job_2e_seconds_bucket{le=\"1\"} 0\nU__job_2e_seconds_bucket{le=\"+Inf\"} 0\n"
       "U__job_2e_seconds_sum 0\nU__job_2e_seconds_count 0\n"},
      {Escaping::AllowUTF8,
       "# HELP \"job.seconds\" h\n# TYPE \"job.seconds\" histogram\n"
       "{\"job.seconds_bucket\",le=\"1\"} 0\n{\"job.seconds_bucket\",le=\"+Inf\"} 0\n"
       "{\"job.seconds_sum\"} 0\n{\"job.seconds_count\"} 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scheme));
    // The buffer still holds the text of the previous comparison, and AppendTextFamily would add
    // to it.
    out.clear();
    AppendTextFamily(out, g.families[1], c.scheme);
    EXPECT_EQ(out, c.want);
  }
}

TEST(TextFormatTest, RepresentativeGatherMatchesGolden) {
  const metrics::Gathered g = testing::GatherRepresentative();
  ASSERT_FALSE(g.error) << g.error->text();
  const std::string got = testing::Render(
      g, [](std::string& out, const auto& f) { AppendTextFamily(out, f, Escaping::Underscores); });
  // Binary mode keeps line ends as they are in the file, so the comparison is byte for byte on any
  // platform.
  std::ifstream in(KORVANE_SOURCE_DIR "/testdata/expfmt/representative.txt", std::ios::binary);
  ASSERT_TRUE(in) << "golden file missing";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace
}  // namespace korvane::expfmt
