#include "metrics/sample.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace korvane::metrics {

Result<Sample> Sample::New(DescPtr desc, ValueKind kind, double value,
                           std::span<const std::string_view> label_values) {
  // Exact texts, do not reword.
  if (desc->error()) return *desc->error();
  const auto& variable = desc->variable_labels();
  if (label_values.size() != variable.size()) {
    std::vector<std::string> given(label_values.begin(), label_values.end());
    return Error(fmt::format(
        "inconsistent label cardinality: expected {} label values but got {} in {}",
        variable.size(), label_values.size(), GoSyntax(given)));
  }
  for (std::string_view v : label_values) {
    if (!IsValidUTF8(v)) return Error(fmt::format("label value {} is not valid UTF-8", Quote(v)));
  }
  Sample s(std::move(desc), kind, value);
  // The descriptor checks the names of constant labels but not their values.
  s.checked_ = true;
  for (const LabelPair& c : s.desc_->const_labels()) s.checked_ = s.checked_ && IsValidUTF8(c.value);
  const auto& sorted = s.desc_->sorted_labels();
  s.labels_.reserve(sorted.size());
  for (const auto& l : sorted) {
    if (l.source >= 0) {
      s.labels_.push_back({l.name, std::string(label_values[static_cast<size_t>(l.source)])});
    } else {
      s.labels_.push_back({l.name, s.desc_->const_labels()[static_cast<size_t>(-1 - l.source)].value});
    }
  }
  return s;
}

Sample Sample::UncheckedForTest(DescPtr desc, ValueKind kind, double value,
                                std::vector<Label> labels) {
  Sample s(std::move(desc), kind, value);
  s.labels_ = std::move(labels);
  return s;
}

}  // namespace korvane::metrics
