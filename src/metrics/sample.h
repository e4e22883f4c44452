// Sample: one constant sample of one scrape (descriptor, value kind, value,
// label pairs sorted by name). Built just before it is sent and never changed
// afterwards. The label names are views into the descriptor, which the sample
// keeps alive. The pairs live either in the sample itself or in a LabelStore
// of the scrape, which must then outlive the sample. A summary or histogram
// sample stands for a whole series: it carries a Distribution instead of a
// value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metrics/metric_desc.h"

namespace korvane::metrics {

enum class ValueKind : uint8_t { Counter, Gauge, Untyped, Summary, Histogram };

// The kind's name in the text exposition: "counter", "gauge", "untyped",
// "summary", "histogram".
std::string_view KindName(ValueKind kind);

// Whether samples of the kind carry a Distribution rather than a value.
constexpr bool IsDistribution(ValueKind kind) {
  return kind == ValueKind::Summary || kind == ValueKind::Histogram;
}

// One bucket of a histogram: how many observations were at most the bound.
struct Bucket {
  double upper_bound = 0;
  uint64_t cumulative_count = 0;
};

// One quantile of a summary, and its value (NaN before any observation).
struct Quantile {
  double quantile = 0;
  double value = 0;
};

class Distribution;
using DistributionPtr = std::shared_ptr<const Distribution>;

// The numbers of one summary or histogram series: how many observations,
// their sum, and its points: a histogram's buckets in increasing bound order
// with +Inf last, a summary's quantiles in increasing order. Immutable once
// made, so safe to share between threads. The makers take the points as
// given: whoever reads them from outside checks them first.
class Distribution {
 public:
  static DistributionPtr Histogram(uint64_t count, double sum, std::vector<Bucket> buckets);
  static DistributionPtr Summary(uint64_t count, double sum, std::vector<Quantile> quantiles);

  ValueKind kind() const { return kind_; }
  uint64_t count() const { return count_; }
  double sum() const { return sum_; }
  std::span<const Bucket> buckets() const { return buckets_; }        // empty for a summary
  std::span<const Quantile> quantiles() const { return quantiles_; }  // empty for a histogram

  Distribution(ValueKind kind, uint64_t count, double sum, std::vector<Bucket> buckets,
               std::vector<Quantile> quantiles)
      : kind_(kind),
        count_(count),
        sum_(sum),
        buckets_(std::move(buckets)),
        quantiles_(std::move(quantiles)) {}

 private:
  ValueKind kind_;
  uint64_t count_;
  double sum_;
  std::vector<Bucket> buckets_;
  std::vector<Quantile> quantiles_;
};

struct Label {
  std::string_view name;
  std::string value;
};

// The label pairs of one scrape's samples. Slots are handed out in order from
// chunks that never move and are kept for the next scrape: a value copied
// into a slot whose string held one at least as long last time allocates
// nothing, so a steady host's scrape allocates nothing per sample once warm.
// Used by one thread at a time.
class LabelStore {
 public:
  // n adjacent slots, holding whatever the last scrape left in them.
  std::span<Label> Take(size_t n);
  // Starts handing out from the first slot again; keeps every slot.
  void Reset() {
    chunk_ = 0;
    used_ = 0;
  }
  size_t slots() const;

 private:
  static constexpr size_t kChunkSlots = 128;
  std::vector<std::vector<Label>> chunks_;  // never resized once made
  size_t chunk_ = 0;                        // the chunk Take hands out from
  size_t used_ = 0;                         // slots taken from chunks_[chunk_]
};

class Sample {
 public:
  const MetricDesc& desc() const { return *desc_; }
  const DescPtr& desc_ptr() const { return desc_; }
  const std::string& name() const { return desc_->fq_name(); }
  ValueKind kind() const { return kind_; }
  // 0 for a summary or histogram sample, whose numbers are in distribution().
  double value() const { return value_; }
  // Null unless the sample is a summary or histogram.
  const Distribution* distribution() const { return dist_; }
  std::span<const Label> labels() const { return {labels_, size_}; }
  // Set when New built it from a valid descriptor and found every label
  // value, constant ones included, valid UTF-8: then its labels cannot fail
  // the gathering's checks, which skip them.
  bool checked() const { return checked_; }

  // Builds a counter, gauge or untyped sample: fails with the descriptor's
  // error, the cardinality error ("inconsistent label cardinality: expected
  // %d label values but got %d in %#v") or "label value %q is not valid
  // UTF-8", in that order; a summary or histogram kind fails too (those take
  // the next New). With a store, the pairs go into its slots; without, the
  // sample holds them.
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::span<const std::string_view> label_values,
                            LabelStore* store = nullptr);
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::initializer_list<std::string_view> label_values = {}) {
    return New(std::move(desc), kind, value,
               std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }

  // A summary or histogram sample, of its distribution's kind; fails as New
  // does, or when dist is null. The label values leave out "le" and
  // "quantile", which the points carry.
  static Result<Sample> New(DescPtr desc, DistributionPtr dist,
                            std::span<const std::string_view> label_values,
                            LabelStore* store = nullptr);

  // A sample with the given pairs taken as they are, without any check; lets
  // tests feed the gathering samples that a checked build would refuse. The
  // kind is a counter, gauge or untyped one.
  static Sample UncheckedForTest(DescPtr desc, ValueKind kind, double value,
                                 std::vector<Label> labels);
  static Sample UncheckedForTest(DescPtr desc, DistributionPtr dist, std::vector<Label> labels);

  // A copy holds its pairs itself; a moved sample keeps them where they are.
  Sample(const Sample& o);
  Sample(Sample&& o) noexcept;
  Sample& operator=(const Sample& o);
  Sample& operator=(Sample&& o) noexcept;
  ~Sample() = default;

 private:
  Sample(DescPtr desc, ValueKind kind, double value)
      : desc_(std::move(desc)), kind_(kind), value_(value) {}

  // Makes the sample one of dist's kind, holding dist through its descriptor.
  void Hold(DistributionPtr dist);
  static Error WithoutDistribution(const MetricDesc& desc);

  DescPtr desc_;
  const Label* labels_ = nullptr;  // into own_ or into a LabelStore
  uint32_t size_ = 0;
  ValueKind kind_;
  bool checked_ = false;
  double value_;
  std::vector<Label> own_;
  // Set for a summary or histogram; desc_ then shares the ownership of the
  // distribution (see Hold), so that copying, moving and destroying the
  // sample cost what they cost for the other kinds.
  const Distribution* dist_ = nullptr;
};

}  // namespace korvane::metrics
