/*
 * Joins a metric's name parts and merges its constant and variable label names into one list
 * sorted by name. The constructor fills every field before it checks them, and records only the
 * first broken rule in error_, so a descriptor exists even when its input is invalid. The label
 * name rule is also applied by the gatherer to samples not yet checked.
 */
#include "metrics/metric_desc.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace korvane::metrics {

// An empty name yields an empty result whatever the prefixes, which the constructor then rejects;
// "a", "" and "b" give "a_b".
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  if (name.empty()) return {};
  std::string out;
  out.reserve(ns.size() + subsystem.size() + name.size() + 2);
  for (std::string_view part : {ns, subsystem}) {
    if (!part.empty()) {
      out += part;
      out.push_back('_');
    }
  }
  out += name;
  return out;
}

bool IsValidLabelName(std::string_view name) {
  return !name.empty() && IsValidUTF8(name) && !name.starts_with("__");
}

MetricDesc::MetricDesc(std::string_view ns, std::string_view subsystem, std::string_view name,
                       std::string help, std::vector<std::string> variable_labels,
                       std::vector<LabelPair> const_labels)
    : fq_name_(BuildFQName(ns, subsystem, name)),
      help_(std::move(help)),
      variable_labels_(std::move(variable_labels)),
      const_labels_(std::move(const_labels)) {
  sorted_labels_.reserve(variable_labels_.size() + const_labels_.size());
  for (size_t i = 0; i < const_labels_.size(); ++i) {
    // Constant labels count down from -1 (0 becomes -1, 1 becomes -2), so they cannot collide with
    // variable labels, which count up from 0.
    sorted_labels_.push_back({const_labels_[i].name, -1 - static_cast<int>(i)});
  }
  for (size_t i = 0; i < variable_labels_.size(); ++i) {
    sorted_labels_.push_back({variable_labels_[i], static_cast<int>(i)});
  }
  // Sorting brings equal names together, which the duplicate check below relies on.
  std::stable_sort(sorted_labels_.begin(), sorted_labels_.end(),
                   [](const SortedLabel& a, const SortedLabel& b) { return a.name < b.name; });

  // Exact texts, do not reword.
  if (fq_name_.empty() || !IsValidUTF8(fq_name_)) {
    error_ = Error(fmt::format("{} is not a valid metric name", Quote(fq_name_)));
    return;
  }
  for (const LabelPair& l : const_labels_) {
    if (!IsValidLabelName(l.name)) {
      error_ = Error(fmt::format("{} is not a valid label name for metric {}", Quote(l.name),
                                 Quote(fq_name_)));
      return;
    }
  }
  for (const std::string& l : variable_labels_) {
    if (!IsValidLabelName(l)) {
      error_ = Error(
          fmt::format("{} is not a valid label name for metric {}", Quote(l), Quote(fq_name_)));
      return;
    }
  }
  // Also catches a name repeated within one of the two lists.
  for (size_t i = 1; i < sorted_labels_.size(); ++i) {
    if (sorted_labels_[i].name == sorted_labels_[i - 1].name) {
      error_ = Error(fmt::format(
          "duplicate label names in constant and variable labels for metric {}", Quote(fq_name_)));
      return;
    }
  }
}

DescPtr NewDesc(std::string_view ns, std::string_view subsystem, std::string_view name,
                std::string help, std::vector<std::string> variable_labels,
                std::vector<LabelPair> const_labels) {
  // Reusing one descriptor for consecutive samples lets Gatherer::Send match its address and skip
  // the family lookup.
  return std::make_shared<const MetricDesc>(ns, subsystem, name, std::move(help),
                                            std::move(variable_labels), std::move(const_labels));
}

}  // namespace korvane::metrics
