// Sample: one constant sample of one scrape (descriptor, value kind, value,
// label pairs sorted by name). Built just before it is sent and never changed
// afterwards. The label names are views into the descriptor, which the sample
// keeps alive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metrics/metric_desc.h"

namespace korvane::metrics {

enum class ValueKind : uint8_t { Counter, Gauge, Untyped };

// The kind's name in the text exposition: "counter", "gauge", "untyped".
std::string_view KindName(ValueKind kind);

struct Label {
  std::string_view name;
  std::string value;
};

class Sample {
 public:
  const MetricDesc& desc() const { return *desc_; }
  const DescPtr& desc_ptr() const { return desc_; }
  const std::string& name() const { return desc_->fq_name(); }
  ValueKind kind() const { return kind_; }
  double value() const { return value_; }
  const std::vector<Label>& labels() const { return labels_; }
  // Set when New built it from a valid descriptor and found every label
  // value, constant ones included, valid UTF-8: then its labels cannot fail
  // the gathering's checks, which skip them.
  bool checked() const { return checked_; }

  // Builds a sample: fails with the descriptor's error, the cardinality error
  // ("inconsistent label cardinality: expected %d label values but got %d in
  // %#v") or "label value %q is not valid UTF-8", in that order.
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::span<const std::string_view> label_values);
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::initializer_list<std::string_view> label_values = {}) {
    return New(std::move(desc), kind, value,
               std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }

  // A sample with the given pairs taken as they are, without any check; lets
  // tests feed the gathering samples that a checked build would refuse.
  static Sample UncheckedForTest(DescPtr desc, ValueKind kind, double value,
                                 std::vector<Label> labels);

 private:
  Sample(DescPtr desc, ValueKind kind, double value)
      : desc_(std::move(desc)), kind_(kind), value_(value) {}

  DescPtr desc_;
  ValueKind kind_;
  double value_;
  std::vector<Label> labels_;
  bool checked_ = false;
};

}  // namespace korvane::metrics
