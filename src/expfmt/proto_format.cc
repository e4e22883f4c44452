#include "expfmt/proto_format.h"

#include <google/protobuf/text_format.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "expfmt/proto/metrics.pb.h"
#include "expfmt/text_format.h"

namespace korvane::expfmt {
namespace {

namespace dto = io::prometheus::client;

// Wire tags: (field number << 3) | wire type; 2 is length-delimited, 0 a
// varint, 1 a 64-bit value. Field numbers from metrics.proto.
constexpr char kFamilyName = (1 << 3) | 2;
constexpr char kFamilyHelp = (2 << 3) | 2;
constexpr char kFamilyType = (3 << 3) | 0;
constexpr char kFamilyMetric = (4 << 3) | 2;
constexpr char kMetricLabel = (1 << 3) | 2;
constexpr char kMetricGauge = (2 << 3) | 2;
constexpr char kMetricCounter = (3 << 3) | 2;
constexpr char kMetricUntyped = (5 << 3) | 2;
constexpr char kLabelName = (1 << 3) | 2;
constexpr char kLabelValue = (2 << 3) | 2;
constexpr char kValue = (1 << 3) | 1;
// A Gauge, Counter or Untyped message holding only its value: tag and 8 bytes.
constexpr size_t kValueMessageSize = 1 + 8;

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

size_t MetricSize(const metrics::Sample& s) {
  size_t n = FieldSize(kValueMessageSize);
  for (const metrics::Label& l : s.labels()) n += FieldSize(LabelPairSize(l));
  return n;
}

char ValueTag(metrics::ValueKind kind) {
  switch (kind) {
    case metrics::ValueKind::Counter:
      return kMetricCounter;
    case metrics::ValueKind::Gauge:
      return kMetricGauge;
    case metrics::ValueKind::Untyped:
      return kMetricUntyped;
  }
  return kMetricUntyped;
}

dto::MetricType ProtoType(metrics::ValueKind kind) {
  switch (kind) {
    case metrics::ValueKind::Counter:
      return dto::COUNTER;
    case metrics::ValueKind::Gauge:
      return dto::GAUGE;
    case metrics::ValueKind::Untyped:
      return dto::UNTYPED;
  }
  return dto::UNTYPED;
}

}  // namespace

void AppendDelimitedFamily(std::string& out, const metrics::MetricFamily& family) {
  const dto::MetricType type = ProtoType(family.type);
  size_t size = FieldSize(family.name().size()) + FieldSize(family.help().size()) + 1 +
                VarintSize(static_cast<uint64_t>(type));
  for (const metrics::Sample& s : family.samples) size += FieldSize(MetricSize(s));

  AppendVarint(out, size);
  AppendBytesField(out, kFamilyName, family.name());
  AppendBytesField(out, kFamilyHelp, family.help());
  out.push_back(kFamilyType);
  AppendVarint(out, static_cast<uint64_t>(type));
  const char value_tag = ValueTag(family.type);
  for (const metrics::Sample& s : family.samples) {
    out.push_back(kFamilyMetric);
    AppendVarint(out, MetricSize(s));
    for (const metrics::Label& l : s.labels()) {
      out.push_back(kMetricLabel);
      AppendVarint(out, LabelPairSize(l));
      AppendBytesField(out, kLabelName, l.name);
      AppendBytesField(out, kLabelValue, l.value);
    }
    out.push_back(value_tag);
    AppendVarint(out, kValueMessageSize);
    out.push_back(kValue);
    // Fixed 64-bit fields are little-endian on the wire.
    static_assert(std::endian::native == std::endian::little);
    char bytes[8];
    const double v = s.value();
    std::memcpy(bytes, &v, sizeof bytes);
    out.append(bytes, sizeof bytes);
  }
}

Status AppendProtoTextFamily(std::string& out, const metrics::MetricFamily& family, Escaping scheme,
                             bool compact) {
  dto::MetricFamily msg;
  msg.set_name(EscapeName(family.name(), scheme));
  msg.set_help(family.help());
  msg.set_type(ProtoType(family.type));
  for (const metrics::Sample& s : family.samples) {
    dto::Metric* m = msg.add_metric();
    for (const metrics::Label& l : s.labels()) {
      dto::LabelPair* lp = m->add_label();
      lp->set_name(EscapeName(l.name, scheme));
      lp->set_value(l.value);
    }
    switch (family.type) {
      case metrics::ValueKind::Counter:
        m->mutable_counter()->set_value(s.value());
        break;
      case metrics::ValueKind::Gauge:
        m->mutable_gauge()->set_value(s.value());
        break;
      case metrics::ValueKind::Untyped:
        m->mutable_untyped()->set_value(s.value());
        break;
    }
  }
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(compact);
  printer.SetUseUtf8StringEscaping(true);  // label values stay readable UTF-8
  std::string text;
  if (!printer.PrintToString(msg, &text)) {
    return Error("cannot write the metric family " + family.name() + " in protobuf text form");
  }
  // The one-line form ends in a blank; the line break takes its place.
  if (compact && !text.empty() && text.back() == ' ') text.pop_back();
  out.append(text);
  out.push_back('\n');
  return {};
}

}  // namespace korvane::expfmt
