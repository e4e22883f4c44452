#include "expfmt/proto_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "expfmt/text_format.h"
#include "metrics/sample.h"

namespace korvane::expfmt {
namespace {

// Wire tags: (field number << 3) | wire type; 2 is length-delimited, 0 a
// varint, 1 a 64-bit value. Field numbers from metrics.proto.
constexpr char kFamilyName = (1 << 3) | 2;
constexpr char kFamilyHelp = (2 << 3) | 2;
constexpr char kFamilyType = (3 << 3) | 0;
constexpr char kFamilyMetric = (4 << 3) | 2;
constexpr char kMetricLabel = (1 << 3) | 2;
constexpr char kMetricGauge = (2 << 3) | 2;
constexpr char kMetricCounter = (3 << 3) | 2;
constexpr char kMetricSummary = (4 << 3) | 2;
constexpr char kMetricUntyped = (5 << 3) | 2;
constexpr char kMetricHistogram = (7 << 3) | 2;
constexpr char kLabelName = (1 << 3) | 2;
constexpr char kLabelValue = (2 << 3) | 2;
constexpr char kValue = (1 << 3) | 1;
// Summary and Histogram share the numbers of their first three fields, as do
// Quantile and Bucket theirs.
constexpr char kSampleCount = (1 << 3) | 0;
constexpr char kSampleSum = (2 << 3) | 1;
constexpr char kPoint = (3 << 3) | 2;  // Summary.quantile, Histogram.bucket
constexpr char kQuantile = (1 << 3) | 1;
constexpr char kQuantileValue = (2 << 3) | 1;
constexpr char kCumulativeCount = (1 << 3) | 0;
constexpr char kUpperBound = (2 << 3) | 1;
// A Gauge, Counter or Untyped message holding only its value: tag and 8 bytes.
constexpr size_t kValueMessageSize = 1 + 8;
// A Quantile message: two tags and two doubles.
constexpr size_t kQuantileMessageSize = 2 * (1 + 8);

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// A length-delimited field of size n, tag included.
size_t FieldSize(size_t n) { return 1 + VarintSize(n) + n; }

void AppendBytesField(std::string& out, char tag, std::string_view bytes) {
  out.push_back(tag);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

size_t LabelPairSize(const metrics::Label& l) {
  return FieldSize(l.name.size()) + FieldSize(l.value.size());
}

size_t BucketSize(const metrics::Bucket& b) { return 1 + VarintSize(b.cumulative_count) + 1 + 8; }

// The Summary or Histogram message: count, sum and points.
size_t DistributionSize(const metrics::Distribution& d) {
  size_t n = 1 + VarintSize(d.count()) + 1 + 8;
  n += d.quantiles().size() * FieldSize(kQuantileMessageSize);
  for (const metrics::Bucket& b : d.buckets()) n += FieldSize(BucketSize(b));
  return n;
}

// The Metric message of a counter, gauge or untyped sample, or (kDistribution)
// of a summary or histogram sample. Decided per family, so that the other
// kinds' samples pay nothing for summaries and histograms.
template <bool kDistribution>
size_t MetricSize(const metrics::Sample& s) {
  size_t n;
  if constexpr (kDistribution) {
    n = FieldSize(DistributionSize(*s.distribution()));
  } else {
    n = FieldSize(kValueMessageSize);
  }
  for (const metrics::Label& l : s.labels()) n += FieldSize(LabelPairSize(l));
  return n;
}

// A fixed 64-bit field's value, little-endian on the wire.
void AppendDouble(std::string& out, double v) {
  static_assert(std::endian::native == std::endian::little);
  char bytes[8];
  std::memcpy(bytes, &v, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

void AppendDistribution(std::string& out, const metrics::Distribution& d) {
  out.push_back(kSampleCount);
  AppendVarint(out, d.count());
  out.push_back(kSampleSum);
  AppendDouble(out, d.sum());
  for (const metrics::Quantile& q : d.quantiles()) {
    out.push_back(kPoint);
    AppendVarint(out, kQuantileMessageSize);
    out.push_back(kQuantile);
    AppendDouble(out, q.quantile);
    out.push_back(kQuantileValue);
    AppendDouble(out, q.value);
  }
  for (const metrics::Bucket& b : d.buckets()) {
    out.push_back(kPoint);
    AppendVarint(out, BucketSize(b));
    out.push_back(kCumulativeCount);
    AppendVarint(out, b.cumulative_count);
    out.push_back(kUpperBound);
    AppendDouble(out, b.upper_bound);
  }
}

char ValueTag(metrics::ValueKind kind) {
  switch (kind) {
    case metrics::ValueKind::Counter:
      return kMetricCounter;
    case metrics::ValueKind::Gauge:
      return kMetricGauge;
    case metrics::ValueKind::Untyped:
      return kMetricUntyped;
    case metrics::ValueKind::Summary:
      return kMetricSummary;
    case metrics::ValueKind::Histogram:
      return kMetricHistogram;
  }
  return kMetricUntyped;
}

// The MetricType enum of metrics.proto: its number on the wire and its name
// in text form. The Metric field that holds the value is named as the kind is
// in the text exposition.
struct ProtoType {
  uint64_t number;
  std::string_view name;
};

ProtoType ProtoTypeOf(metrics::ValueKind kind) {
  switch (kind) {
    case metrics::ValueKind::Counter:
      return {0, "COUNTER"};
    case metrics::ValueKind::Gauge:
      return {1, "GAUGE"};
    case metrics::ValueKind::Untyped:
      return {3, "UNTYPED"};
    case metrics::ValueKind::Summary:
      return {2, "SUMMARY"};
    case metrics::ValueKind::Histogram:
      return {4, "HISTOGRAM"};
  }
  return {3, "UNTYPED"};
}

// The protobuf text form as libprotobuf's TextFormat::Printer writes a
// MetricFamily with UTF-8 string escaping, which Prometheus servers parse and
// people read: fields in field-number order, two blanks of indentation per
// level, or everything on one line with a blank after each piece.
struct TextLayout {
  std::string_view field_end, open, close, indent1, indent2, indent3;
};
constexpr TextLayout kMultiLine{"\n", " {\n", "}\n", "  ", "    ", "      "};
constexpr TextLayout kOneLine{" ", " { ", "} ", "", "", ""};

// Per byte of a string field: 0 when it is written as it is, otherwise the
// letter that follows the backslash, or kOctal for a three-digit octal escape.
// Bytes from 0x80 up are copied, whether or not they form valid UTF-8: that is
// what the printer's UTF-8 escaping does. A table, because this runs for every
// byte of every label value of a scrape.
constexpr char kOctal = 1;
constexpr auto kTextEscapes = [] {
  std::array<char, 256> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = kOctal;
  t[0x7F] = kOctal;
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\''] = '\'';
  t['\\'] = '\\';
  return t;
}();

// Appends s escaped for the text form; runs without special bytes are copied
// in one piece.
void AppendTextEscaped(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    const char esc = kTextEscapes[byte];
    if (esc == 0) continue;
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    if (esc == kOctal) {
      out.push_back(static_cast<char>('0' + (byte >> 6)));
      out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (byte & 7)));
    } else {
      out.push_back(esc);
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

void AppendStringField(std::string& out, const TextLayout& layout, std::string_view indent,
                       std::string_view field, std::string_view value) {
  out.append(indent);
  out.append(field);
  out.append(": \"");
  AppendTextEscaped(out, value);
  out.push_back('"');
  out.append(layout.field_end);
}

// A metric or label name, rewritten by the scheme. Every scheme but
// allow-utf-8 leaves only ASCII letters, digits, "_" and ":" in a name, none
// of which needs escaping, so the rewritten name is appended as it is.
void AppendNameField(std::string& out, const TextLayout& layout, std::string_view indent,
                     std::string_view field, std::string_view name, Escaping scheme) {
  if (scheme == Escaping::AllowUTF8) {
    AppendStringField(out, layout, indent, field, name);
    return;
  }
  out.append(indent);
  out.append(field);
  out.append(": \"");
  AppendEscapedName(out, name, scheme);
  out.push_back('"');
  out.append(layout.field_end);
}

// A double as the printer writes it: "nan" (whatever the sign), "inf",
// "-inf", or printf's %.15g when that reads back to the same double and %.17g
// otherwise, so 0.1 stays "0.1" and 1/3 becomes "0.33333333333333331".
// to_chars gives printf's digits without printf's dependence on the locale.
void AppendProtoDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("nan");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "inf" : "-inf");
    return;
  }
  // At most 24 bytes: "-1.2345678901234567e-308".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  double back = 0;
  const auto parsed = std::from_chars(buf, res.ptr, back);
  if (parsed.ec != std::errc() || back != v) {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  }
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void AppendDoubleField(std::string& out, const TextLayout& layout, std::string_view indent,
                       std::string_view field, double v) {
  out.append(indent);
  out.append(field);
  out.append(": ");
  AppendProtoDouble(out, v);
  out.append(layout.field_end);
}

void AppendCountField(std::string& out, const TextLayout& layout, std::string_view indent,
                      std::string_view field, uint64_t n) {
  out.append(indent);
  out.append(field);
  out.append(": ");
  char buf[20];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
  out.append(layout.field_end);
}

// A Quantile or Bucket message inside a Summary or Histogram, which stands at
// the second level of indentation, its fields (written by fields()) at the
// third.
template <typename Fields>
void AppendPointMessage(std::string& out, const TextLayout& layout, std::string_view name,
                        Fields fields) {
  out.append(layout.indent2);
  out.append(name);
  out.append(layout.open);
  fields();
  out.append(layout.indent2);
  out.append(layout.close);
}

// The inside of a Summary or Histogram message.
void AppendTextDistribution(std::string& out, const TextLayout& layout,
                            const metrics::Distribution& d) {
  AppendCountField(out, layout, layout.indent2, "sample_count", d.count());
  AppendDoubleField(out, layout, layout.indent2, "sample_sum", d.sum());
  for (const metrics::Quantile& q : d.quantiles()) {
    AppendPointMessage(out, layout, "quantile", [&] {
      AppendDoubleField(out, layout, layout.indent3, "quantile", q.quantile);
      AppendDoubleField(out, layout, layout.indent3, "value", q.value);
    });
  }
  for (const metrics::Bucket& b : d.buckets()) {
    AppendPointMessage(out, layout, "bucket", [&] {
      AppendCountField(out, layout, layout.indent3, "cumulative_count", b.cumulative_count);
      AppendDoubleField(out, layout, layout.indent3, "upper_bound", b.upper_bound);
    });
  }
}

// Each form is a function of its own: merged into AppendDelimitedFamily, the
// counter, gauge and untyped form took 1.4% more instructions (callgrind).
template <bool kDistribution>
[[gnu::noinline]] void AppendDelimited(std::string& out, const metrics::MetricFamily& family) {
  const uint64_t type = ProtoTypeOf(family.type).number;
  size_t size =
      FieldSize(family.name().size()) + FieldSize(family.help().size()) + 1 + VarintSize(type);
  for (const metrics::Sample& s : family.samples) size += FieldSize(MetricSize<kDistribution>(s));

  AppendVarint(out, size);
  AppendBytesField(out, kFamilyName, family.name());
  AppendBytesField(out, kFamilyHelp, family.help());
  out.push_back(kFamilyType);
  AppendVarint(out, type);
  const char value_tag = ValueTag(family.type);
  for (const metrics::Sample& s : family.samples) {
    out.push_back(kFamilyMetric);
    AppendVarint(out, MetricSize<kDistribution>(s));
    for (const metrics::Label& l : s.labels()) {
      out.push_back(kMetricLabel);
      AppendVarint(out, LabelPairSize(l));
      AppendBytesField(out, kLabelName, l.name);
      AppendBytesField(out, kLabelValue, l.value);
    }
    out.push_back(value_tag);
    if constexpr (kDistribution) {
      const metrics::Distribution& d = *s.distribution();
      AppendVarint(out, DistributionSize(d));
      AppendDistribution(out, d);
    } else {
      AppendVarint(out, kValueMessageSize);
      out.push_back(kValue);
      AppendDouble(out, s.value());
    }
  }
}

}  // namespace

void AppendDelimitedFamily(std::string& out, const metrics::MetricFamily& family) {
  if (metrics::IsDistribution(family.type)) {
    AppendDelimited<true>(out, family);
  } else {
    AppendDelimited<false>(out, family);
  }
}

void AppendProtoTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme,
                           bool compact) {
  const TextLayout& layout = compact ? kOneLine : kMultiLine;
  const ProtoType type = ProtoTypeOf(family.type);
  AppendNameField(out, layout, "", "name", family.name(), scheme);
  AppendStringField(out, layout, "", "help", family.help());
  out.append("type: ");
  out.append(type.name);
  out.append(layout.field_end);
  for (const metrics::Sample& s : family.samples) {
    out.append("metric");
    out.append(layout.open);
    for (const metrics::Label& l : s.labels()) {
      out.append(layout.indent1);
      out.append("label");
      out.append(layout.open);
      AppendNameField(out, layout, layout.indent2, "name", l.name, scheme);
      AppendStringField(out, layout, layout.indent2, "value", l.value);
      out.append(layout.indent1);
      out.append(layout.close);
    }
    out.append(layout.indent1);
    out.append(metrics::KindName(family.type));
    out.append(layout.open);
    if (metrics::IsDistribution(family.type)) {
      AppendTextDistribution(out, layout, *s.distribution());
    } else {
      AppendDoubleField(out, layout, layout.indent2, "value", s.value());
    }
    out.append(layout.indent1);
    out.append(layout.close);
    out.append(layout.close);
  }
  // Every piece of the one-line form ends in a blank; the message's last one
  // gives way to the line break. The multi-line form already ends its last
  // line, so the line break leaves a blank line between messages.
  if (compact) out.pop_back();
  out.push_back('\n');
}

}  // namespace korvane::expfmt
