#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expfmt/expfmt.h"

namespace korvane::expfmt {
namespace {

constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8; escaping=";
constexpr std::string_view kProto =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
constexpr std::string_view kProtoRange =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

std::string Cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

TEST(NegotiateFormatTest, AcceptCases) {
  struct Case {
    std::string accept;
    Format format;
    Escaping escaping;
    std::string content_type;
  };
  const Case cases[] = {
      {"", Format::Text, Escaping::Underscores, Cat(kText, "underscores")},
      {"*/*", Format::Text, Escaping::Underscores, Cat(kText, "underscores")},
      // OpenMetrics is not offered.
      {"application/openmetrics-text;version=1.0.0", Format::Text, Escaping::Underscores,
       Cat(kText, "underscores")},
      // What a Prometheus 2.42 server sends by default.
      {"application/openmetrics-text;version=1.0.0,application/"
       "openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::Text, Escaping::Underscores, Cat(kText, "underscores")},
      // ... and with native histograms switched on.
      {Cat(kProtoRange, ";encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2"),
       Format::ProtoDelimited, Escaping::Underscores,
       Cat(kProto, "delimited; escaping=underscores")},
      {Cat(kProtoRange, ";encoding=delimited"), Format::ProtoDelimited, Escaping::Underscores,
       Cat(kProto, "delimited; escaping=underscores")},
      {Cat(kProtoRange, ";encoding=text"), Format::ProtoText, Escaping::Underscores,
       Cat(kProto, "text; escaping=underscores")},
      {Cat(kProtoRange, ";encoding=compact-text;escaping=values"), Format::ProtoCompactText,
       Escaping::Values, Cat(kProto, "compact-text; escaping=values")},
      // The escaping of the first entry walked counts although that entry
      // does not decide the format.
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.5,"
       "text/plain;version=0.0.4;q=0.3",
       Format::Text, Escaping::AllowUTF8, Cat(kText, "allow-utf-8")},
      // A later entry's escaping replaces an earlier one's.
      {"application/json;escaping=dots,text/plain;escaping=values;q=0.5", Format::Text,
       Escaping::Values, Cat(kText, "values")},
      {"text/plain;escaping=bogus", Format::Text, Escaping::Underscores, Cat(kText, "underscores")},
      // A protobuf entry without a known encoding does not decide.
      {Cat(kProtoRange, ";encoding=json;escaping=dots,text/plain;q=0.1"), Format::Text,
       Escaping::Dots, Cat(kText, "dots")},
      {"application/vnd.google.protobuf;encoding=delimited", Format::Text, Escaping::Underscores,
       Cat(kText, "underscores")},
      // Another text version does not decide; the fallback is still text.
      {Cat("text/plain;version=0.0.5,", kProtoRange) + ";encoding=delimited;q=0.5",
       Format::ProtoDelimited, Escaping::Underscores,
       Cat(kProto, "delimited; escaping=underscores")},
      // Higher quality first, whatever the order in the header.
      {"text/plain;q=0.5," + Cat(kProtoRange, ";encoding=text"), Format::ProtoText,
       Escaping::Underscores, Cat(kProto, "text; escaping=underscores")},
      // At equal quality a concrete type, then a concrete subtype, comes first.
      {"*/*;escaping=dots,text/plain;escaping=values", Format::Text, Escaping::Values,
       Cat(kText, "values")},
      {"text/*;escaping=dots,text/plain;escaping=values", Format::Text, Escaping::Values,
       Cat(kText, "values")},
      {"*;escaping=values", Format::Text, Escaping::Values, Cat(kText, "values")},
      // A quality that does not parse counts as 0.
      {Cat(kProtoRange, ";encoding=delimited;q=high,text/plain;q=0.1"), Format::Text,
       Escaping::Underscores, Cat(kText, "underscores")},
      {Cat(kProtoRange, ";encoding=delimited;q=nan,text/plain;q=0.1"), Format::Text,
       Escaping::Underscores, Cat(kText, "underscores")},
      // Skipped entries: a second "/" or no "/" at all (other than "*").
      {"text/plain/x;escaping=dots", Format::Text, Escaping::Underscores,
       Cat(kText, "underscores")},
      {"text;escaping=dots", Format::Text, Escaping::Underscores, Cat(kText, "underscores")},
      // Ignored parameters: no "=", or a second "=".
      {"text/plain;escaping=dots=x", Format::Text, Escaping::Underscores,
       Cat(kText, "underscores")},
      {Cat(kProtoRange, ";encoding=delimited=x;escaping;escaping=values,text/plain;q=0.1"),
       Format::Text, Escaping::Values, Cat(kText, "values")},
      // Blanks around entries and parameters are trimmed.
      {"  application/vnd.google.protobuf ; proto = io.prometheus.client.MetricFamily ; "
       "encoding = delimited ; escaping = dots  ",
       Format::ProtoDelimited, Escaping::Dots, Cat(kProto, "delimited; escaping=dots")},
      // Media ranges and values compare exactly.
      {"TEXT/PLAIN;escaping=dots", Format::Text, Escaping::Dots, Cat(kText, "dots")},
      {Cat(kProtoRange, ";encoding=DELIMITED"), Format::Text, Escaping::Underscores,
       Cat(kText, "underscores")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    const NegotiatedFormat got = NegotiateFormat(c.accept);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.escaping, c.escaping);
    EXPECT_EQ(got.content_type, c.content_type);
  }
}

Encoding Negotiate(std::vector<std::string_view> lines) { return NegotiateEncoding(lines); }

TEST(NegotiateEncodingTest, AcceptEncodingCases) {
  struct Case {
    std::vector<std::string_view> lines;
    Encoding want;
  };
  const Case cases[] = {
      {{}, Encoding::Identity},
      {{""}, Encoding::Identity},
      {{"*"}, Encoding::Identity},
      {{"gzip"}, Encoding::Gzip},
      {{"zstd"}, Encoding::Zstd},
      {{"gzip, zstd"}, Encoding::Gzip},  // equal quality: the earlier offer
      {{"zstd, gzip"}, Encoding::Gzip},
      {{"gzip;q=0.5, zstd"}, Encoding::Zstd},
      {{"gzip ; q=0.5 ,zstd;q=0.4"}, Encoding::Gzip},
      {{"gzip;q=0"}, Encoding::Identity},
      {{"*;q=0"}, Encoding::Identity},
      {{"identity;q=0, gzip;q=0"}, Encoding::Identity},
      {{"GZIP"}, Encoding::Identity},  // tokens match exactly
      {{"x-gzip"}, Encoding::Identity},
      {{"deflate, gzip;q=1.0, *;q=0.5"}, Encoding::Gzip},
      {{"br;q=1.0, gzip;q=0.8, *;q=0.1"}, Encoding::Gzip},
      {{"gzip;q=0.5, *;q=0.6"}, Encoding::Identity},  // the wildcard first matches identity
      // A parameter other than q, or a malformed quality, ends the line; the
      // entries before it stand.
      {{"gzip;level=9, zstd"}, Encoding::Identity},
      {{"zstd, gzip;level=9"}, Encoding::Zstd},
      {{"gzip;q=2, zstd"}, Encoding::Identity},
      {{"gzip;q=, zstd"}, Encoding::Identity},
      {{"zstd;q=0.1, gzip;q=0.5x, identity"}, Encoding::Gzip},
      {{", gzip"}, Encoding::Identity},
      // Every line is parsed on its own.
      {{"gzip;q=0.5", "zstd;q=0.8"}, Encoding::Zstd},
      {{"gzip;bad", "zstd"}, Encoding::Zstd},
      {{"gzip;q=0.123456789012345678901234567890"}, Encoding::Gzip},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (auto l : c.lines) trace.append("[").append(l).append("]");
    SCOPED_TRACE(trace);
    EXPECT_EQ(Negotiate(c.lines), c.want);
  }
}

// Arbitrary bytes give some answer: a text or protobuf format with a known
// escaping, and one of the three encodings.
TEST(NegotiateTest, ArbitraryBytesNeverFail) {
  std::vector<std::string> inputs = {
      std::string("\0\xff,;;==,/,*/", 12),
      ";;;;",
      ",,,,",
      "=",
      "/",
      "*/*;q=1e999",
      "*/*;q=-inf",
      std::string(100000, ','),
      std::string(50000, ';'),
      "text/plain;q=0x1p-3",
  };
  std::mt19937 rng(7);
  const std::string alphabet = "abtxp/*;=,. q0123456789\t\r\n\"\\\x80\xff-";
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 64, ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    inputs.push_back(std::move(s));
  }
  for (const std::string& in : inputs) {
    const NegotiatedFormat f = NegotiateFormat(in);
    EXPECT_TRUE(f.content_type.starts_with("text/plain; version=0.0.4; charset=utf-8; escaping=") ||
                f.content_type.starts_with(kProto))
        << f.content_type;
    const std::string_view line = in;
    const Encoding e = NegotiateEncoding(std::span(&line, 1));
    EXPECT_TRUE(e == Encoding::Identity || e == Encoding::Gzip || e == Encoding::Zstd);
  }
}

}  // namespace
}  // namespace korvane::expfmt
