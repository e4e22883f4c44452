// MetricDesc: an immutable metric descriptor (fully qualified name, help text,
// variable and constant labels). A descriptor built from invalid parts still
// exists but carries an error, which shows when a sample is built from it.
// Shared between samples through DescPtr; safe to read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::metrics {

struct LabelPair {
  std::string name;
  std::string value;
};

class MetricDesc {
 public:
  MetricDesc(std::string_view ns, std::string_view subsystem, std::string_view name,
             std::string help, std::vector<std::string> variable_labels,
             std::vector<LabelPair> const_labels = {});

  const std::string& fq_name() const { return fq_name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& variable_labels() const { return variable_labels_; }
  const std::vector<LabelPair>& const_labels() const { return const_labels_; }
  // Set when the descriptor was built from invalid parts.
  const std::optional<Error>& error() const { return error_; }

  // All label names (constant and variable) sorted by name; index >= 0 refers
  // to a variable label, -1 - i to constant label i. Lets a sample place its
  // values in name order without sorting per sample.
  struct SortedLabel {
    std::string_view name;
    int source;
  };
  const std::vector<SortedLabel>& sorted_labels() const { return sorted_labels_; }

 private:
  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  std::vector<LabelPair> const_labels_;
  std::vector<SortedLabel> sorted_labels_;
  std::optional<Error> error_;
};

using DescPtr = std::shared_ptr<const MetricDesc>;

// The namespace, subsystem and name joined with "_", empty parts left out;
// empty when name is empty.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

DescPtr NewDesc(std::string_view ns, std::string_view subsystem, std::string_view name,
                std::string help, std::vector<std::string> variable_labels = {},
                std::vector<LabelPair> const_labels = {});

// A label name is non-empty valid UTF-8 that does not begin with "__".
bool IsValidLabelName(std::string_view name);

}  // namespace korvane::metrics
