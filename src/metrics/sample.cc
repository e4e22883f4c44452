/*
 * Builds samples from a descriptor, a value or distribution, and label values. New checks its
 * input and writes the pairs in name order, into slots of the caller's LabelStore or else into the
 * sample's own vector; labels_ points at whichever holds them. Hold attaches a distribution by
 * tying its lifetime to the descriptor pointer. A sample whose pairs lie in a store, even after a
 * move, must not be read once those slots are handed out again, whereas a copy is independent.
 */
#include "metrics/sample.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace korvane::metrics {

// Goes forward to the first chunk with n slots left in a row, since a run never spans two chunks.
// Slots passed over stay unused for now: with 1 left and 3 wanted, the search moves on.
std::span<Label> LabelStore::Take(size_t n) {
  while (chunk_ < chunks_.size() && used_ + n > chunks_[chunk_].size()) {
    ++chunk_;
    used_ = 0;
  }
  if (chunk_ == chunks_.size()) chunks_.emplace_back(std::max(n, kChunkSlots));
  Label* first = chunks_[chunk_].data() + used_;
  used_ += n;
  return {first, n};
}

size_t LabelStore::slots() const {
  size_t n = 0;
  for (const auto& c : chunks_) n += c.size();
  return n;
}

DistributionPtr Distribution::Histogram(uint64_t count, double sum, std::vector<Bucket> buckets) {
  return std::make_shared<const Distribution>(ValueKind::Histogram, count, sum, std::move(buckets),
                                              std::vector<Quantile>());
}

DistributionPtr Distribution::Summary(uint64_t count, double sum, std::vector<Quantile> quantiles) {
  return std::make_shared<const Distribution>(ValueKind::Summary, count, sum, std::vector<Bucket>(),
                                              std::move(quantiles));
}

Result<Sample> Sample::New(DescPtr desc, ValueKind kind, double value,
                           std::span<const std::string_view> label_values, LabelStore* store) {
  // Exact texts, do not reword.
  if (desc->error() || IsDistribution(kind)) [[unlikely]] {
    // The descriptor's error takes precedence when the kind is wrong as well.
    if (desc->error()) return *desc->error();
    return WithoutDistribution(*desc);
  }
  const auto& variable = desc->variable_labels();
  if (label_values.size() != variable.size()) {
    std::vector<std::string> given(label_values.begin(), label_values.end());
    return Error(
        fmt::format("inconsistent label cardinality: expected {} label values but got {} in {}",
                    variable.size(), label_values.size(), EscapedForm(given)));
  }
  for (std::string_view v : label_values) {
    if (!IsValidUTF8(v)) return Error(fmt::format("label value {} is not valid UTF-8", Quote(v)));
  }
  // desc is moved from here, so the code below reaches the descriptor through s.
  Sample s(std::move(desc), kind, value);
  // The descriptor checks the names of constant labels but not their values.
  s.checked_ = true;
  // A bad constant value only clears the flag; the sample is still built and left for the
  // gathering to check.
  for (const LabelPair& c : s.desc_->const_labels())
    s.checked_ = s.checked_ && IsValidUTF8(c.value);
  const auto& sorted = s.desc_->sorted_labels();
  if (sorted.empty()) return s;
  std::span<Label> pairs;
  if (store) {
    pairs = store->Take(sorted.size());
  } else {
    s.own_.resize(sorted.size());
    pairs = s.own_;
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Negative sources count constant labels from -1 down: -1 is constant label 0, -2 is constant
    // label 1.
    const int source = sorted[i].source;
    pairs[i].name = sorted[i].name;
    // assign, not a new string: keeps the slot's buffer
    pairs[i].value.assign(
        source >= 0
            ? label_values[static_cast<size_t>(source)]
            : std::string_view(s.desc_->const_labels()[static_cast<size_t>(-1 - source)].value));
  }
  s.labels_ = pairs.data();
  s.size_ = static_cast<uint32_t>(pairs.size());
  return s;
}

Result<Sample> Sample::New(DescPtr desc, DistributionPtr dist,
                           std::span<const std::string_view> label_values, LabelStore* store) {
  if (!dist) return WithoutDistribution(*desc);
  // Untyped is a placeholder, because the plain overload refuses distribution kinds. Hold sets the
  // real one.
  Result<Sample> s = New(std::move(desc), ValueKind::Untyped, 0, label_values, store);
  if (s) s->Hold(std::move(dist));
  return s;
}

Error Sample::WithoutDistribution(const MetricDesc& desc) {
  return Error(
      fmt::format("summary or histogram sample of {} without its distribution", desc.fq_name()));
}

// The descriptor is swapped for a pointer to the same one that also owns the
// distribution: the one allocation a summary or histogram sample costs.
void Sample::Hold(DistributionPtr dist) {
  struct Holder {
    DescPtr desc;
    DistributionPtr dist;
  };
  auto holder = std::make_shared<const Holder>(Holder{std::move(desc_), std::move(dist)});
  // Read through the holder, since dist has been moved from.
  kind_ = holder->dist->kind();
  dist_ = holder->dist.get();
  // Shares the holder's ownership while pointing at the descriptor, so whoever copies desc_ also
  // keeps the raw dist_ valid.
  desc_ = DescPtr(holder, holder->desc.get());
}

Sample Sample::UncheckedForTest(DescPtr desc, DistributionPtr dist, std::vector<Label> labels) {
  Sample s = UncheckedForTest(std::move(desc), ValueKind::Untyped, 0, std::move(labels));
  s.Hold(std::move(dist));
  return s;
}

// Takes the pairs as given, neither checked nor sorted.
Sample Sample::UncheckedForTest(DescPtr desc, ValueKind kind, double value,
                                std::vector<Label> labels) {
  Sample s(std::move(desc), kind, value);
  s.own_ = std::move(labels);
  s.labels_ = s.own_.data();
  s.size_ = static_cast<uint32_t>(s.own_.size());
  return s;
}

// A copy always holds its pairs, so that it may outlive the scrape's store.
Sample::Sample(const Sample& o)
    : desc_(o.desc_),
      size_(o.size_),
      kind_(o.kind_),
      checked_(o.checked_),
      value_(o.value_),
      own_(o.labels_, o.labels_ + o.size_),
      dist_(o.dist_) {
  labels_ = own_.data();
}

// Moving a vector keeps its buffer, so labels_ stays valid in the target.
Sample::Sample(Sample&& o) noexcept
    : desc_(std::move(o.desc_)),
      labels_(o.labels_),
      size_(o.size_),
      kind_(o.kind_),
      checked_(o.checked_),
      value_(o.value_),
      own_(std::move(o.own_)),
      dist_(o.dist_) {
  // Leaves the source with no labels instead of a pointer to pairs it has given up.
  o.labels_ = nullptr;
  o.size_ = 0;
}

Sample& Sample::operator=(const Sample& o) {
  // The copy is finished before the target changes, so a failed allocation leaves the target as it
  // was.
  if (this != &o) *this = Sample(o);
  return *this;
}

Sample& Sample::operator=(Sample&& o) noexcept {
  // Without this, a self-move would end by clearing its own labels.
  if (this == &o) return *this;
  desc_ = std::move(o.desc_);
  labels_ = o.labels_;
  size_ = o.size_;
  kind_ = o.kind_;
  checked_ = o.checked_;
  value_ = o.value_;
  own_ = std::move(o.own_);
  dist_ = o.dist_;
  o.labels_ = nullptr;
  o.size_ = 0;
  return *this;
}

}  // namespace korvane::metrics
