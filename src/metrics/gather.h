// ExpositionRegistry: the registry the metrics handler gathers from. Gather
// runs its collectors, checks and files each sample as it arrives (family by
// name, help and type, label and uniqueness checks), then drops empty
// families and sorts families by name and samples by label values. Gather may
// run from many threads at once; each call keeps its own state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "metrics/metric.h"

namespace korvane::metrics {

struct MetricFamily {
  DescPtr desc;  // of the family's first sample: fixes name and help
  ValueKind type;
  std::vector<Sample> samples;
  // Holds the label pairs of samples built into the scrape's store; null
  // when every sample holds its own.
  std::shared_ptr<const LabelStore> label_store = nullptr;

  const std::string& name() const { return desc->fq_name(); }
  const std::string& help() const { return desc->help(); }
};

struct Gathered {
  std::vector<MetricFamily> families;
  // None when every sample passed; the one error, or the combined
  // "%d error(s) occurred:" error.
  std::optional<Error> error;
};

class ExpositionRegistry {
 public:
  ExpositionRegistry() = default;
  ExpositionRegistry(const ExpositionRegistry&) = delete;
  ExpositionRegistry& operator=(const ExpositionRegistry&) = delete;

  // Adds an unchecked collector (one that describes nothing); never fails.
  void Register(std::shared_ptr<const Metric> collector);
  // Where the samples that collectors could not build are reported; none
  // when empty.
  void OnBadSample(BadSampleReport report) { on_bad_sample_ = std::move(report); }
  Gathered Gather() const;

 private:
  // Both filled during set-up only.
  std::vector<std::shared_ptr<const Metric>> collectors_;
  BadSampleReport on_bad_sample_;
};

// The compact text form of a sample used inside the gathering's messages,
// e.g. label:{name:"cpu" value:"0"} counter:{value:1}.
std::string CompactSampleText(const Sample& sample);

}  // namespace korvane::metrics
