// Sample: one constant sample of one scrape (descriptor, value kind, value,
// label pairs sorted by name). Built just before it is sent and never changed
// afterwards. The label names are views into the descriptor, which the sample
// keeps alive. The pairs live either in the sample itself or in a LabelStore
// of the scrape, which must then outlive the sample.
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
  double value() const { return value_; }
  std::span<const Label> labels() const { return {labels_, size_}; }
  // Set when New built it from a valid descriptor and found every label
  // value, constant ones included, valid UTF-8: then its labels cannot fail
  // the gathering's checks, which skip them.
  bool checked() const { return checked_; }

  // Builds a sample: fails with the descriptor's error, the cardinality error
  // ("inconsistent label cardinality: expected %d label values but got %d in
  // %#v") or "label value %q is not valid UTF-8", in that order. With a
  // store, the pairs go into its slots; without, the sample holds them.
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::span<const std::string_view> label_values,
                            LabelStore* store = nullptr);
  static Result<Sample> New(DescPtr desc, ValueKind kind, double value,
                            std::initializer_list<std::string_view> label_values = {}) {
    return New(std::move(desc), kind, value,
               std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }

  // A sample with the given pairs taken as they are, without any check; lets
  // tests feed the gathering samples that a checked build would refuse.
  static Sample UncheckedForTest(DescPtr desc, ValueKind kind, double value,
                                 std::vector<Label> labels);

  // A copy holds its pairs itself; a moved sample keeps them where they are.
  Sample(const Sample& o);
  Sample(Sample&& o) noexcept;
  Sample& operator=(const Sample& o);
  Sample& operator=(Sample&& o) noexcept;
  ~Sample() = default;

 private:
  Sample(DescPtr desc, ValueKind kind, double value)
      : desc_(std::move(desc)), kind_(kind), value_(value) {}

  // Points labels_ at own_ when the sample holds its pairs.
  void Own(std::vector<Label> pairs);
  bool owns() const { return !own_.empty(); }

  DescPtr desc_;
  const Label* labels_ = nullptr;  // into own_ or into a LabelStore
  uint32_t size_ = 0;
  ValueKind kind_;
  bool checked_ = false;
  double value_;
  std::vector<Label> own_;
};

}  // namespace korvane::metrics
