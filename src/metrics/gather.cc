#include "metrics/gather.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>

#include "base/mutex.h"
#include "base/quote.h"

namespace korvane::metrics {

std::string_view KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Counter:
      return "counter";
    case ValueKind::Gauge:
      return "gauge";
    case ValueKind::Untyped:
      return "untyped";
    case ValueKind::Summary:
      return "summary";
    case ValueKind::Histogram:
      return "histogram";
  }
  return "untyped";
}

namespace {

// Family numbers by name for one gathering: open addressing in a table that
// is kept with the scrape's store, so that filing a new family allocates
// nothing once the table has grown to the host's number of families.
class FamilyIndex {
 public:
  void Reset() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

  // The family of that name, or next, filed under the name, when there is
  // none yet; and whether it was filed now.
  std::pair<uint32_t, bool> FindOrAdd(std::string_view name, uint32_t next) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = Find(name);
    if (slot.family != kEmpty) return {slot.family, false};
    slot = {name, next};
    ++used_;
    return {next, true};
  }

  bool Contains(std::string_view name) const {
    return !slots_.empty() && slots_[SlotOf(name)].family != kEmpty;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::string_view name;
    uint32_t family = kEmpty;
  };

  // The slot that holds the name, or the empty one where it would go.
  size_t SlotOf(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
      if (slots_[i].family == kEmpty || slots_[i].name == name) return i;
    }
  }
  Slot& Find(std::string_view name) { return slots_[SlotOf(name)]; }

  void Grow() {
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.family != kEmpty) Find(s.name) = s;
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t used_ = 0;
};

// What one gathering keeps for the next: its label pairs and its index.
struct ScrapeStore {
  LabelStore labels;
  FamilyIndex index;
};

// The stores of finished scrapes, kept for the next ones. A few are kept,
// enough for the scrapes that usually overlap; the stores of a burst beyond
// that are freed, and so is a store grown by a huge scrape (a 5 MiB buddyinfo
// fills millions of slots), so that its memory goes back to the system with
// the rest of that scrape's.
class StorePool {
 public:
  std::shared_ptr<ScrapeStore> Get() {
    std::unique_ptr<ScrapeStore> store;
    {
      MutexLock lock(mu_);
      if (!free_.empty()) {
        store = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!store) store = std::make_unique<ScrapeStore>();
    store->labels.Reset();
    store->index.Reset();
    return std::shared_ptr<ScrapeStore>(store.release(), [this](ScrapeStore* s) { Put(s); });
  }

 private:
  static constexpr size_t kKept = 4;
  // Enough for a host of hundreds of CPUs (two pairs per CPU time sample).
  static constexpr size_t kMaxKeptSlots = 64 * 1024;

  void Put(ScrapeStore* s) {
    std::unique_ptr<ScrapeStore> store(s);
    MutexLock lock(mu_);
    if (free_.size() < kKept && store->labels.slots() <= kMaxKeptSlots)
      free_.push_back(std::move(store));
  }

  Mutex mu_;
  std::vector<std::unique_ptr<ScrapeStore>> free_ GUARDED_BY(mu_);
};

// Never freed: a store may come back after static destruction has begun.
StorePool& Stores() {
  static StorePool* pool = new StorePool;
  return *pool;
}

// Files the samples of one scrape as they are sent. Uniqueness is checked after
// the sort, where samples with the same labels stand side by side; every error
// remembers the position of its sample so that the errors come out in the
// order in which they occurred. Accepted samples wait in one list in arrival
// order and go to their families at the end, each family's list made at its
// final size: growing a list per family as samples arrive cost several
// allocations per sample.
class Gatherer : public SampleSink {
 public:
  explicit Gatherer(const BadSampleReport& on_bad_sample)
      : on_bad_sample_(on_bad_sample), store_(Stores().Get()), labels_(store_, &store_->labels) {
    families_.reserve(last_size_.families);
    counts_.reserve(last_size_.families);
    filed_.reserve(last_size_.samples);
  }

  void Send(Sample sample) override {
    const uint32_t seq = next_seq_++;
    size_t idx;
    if (sample.desc_ptr().get() == last_desc_) {
      idx = last_family_;  // same descriptor as the sample before: same help
    } else {
      const auto [found, inserted] =
          store_->index.FindOrAdd(sample.name(), static_cast<uint32_t>(families_.size()));
      idx = found;
      if (inserted) {
        families_.push_back({sample.desc_ptr(), sample.kind(), {}, labels_});
        counts_.push_back(0);
      } else if (sample.desc().help() != families_[idx].help()) {
        // Exact text, do not reword.
        Fail(seq, fmt::format("collected metric {} {} has help {} but should have {}",
                              sample.name(), CompactSampleText(sample), Quote(sample.desc().help()),
                              Quote(families_[idx].help())));
        return;
      }
      last_desc_ = sample.desc_ptr().get();
      last_family_ = idx;
    }
    MetricFamily& family = families_[idx];
    if (sample.kind() != family.type) {
      static constexpr std::string_view kShould[] = {"should be a Counter", "should be a Gauge",
                                                     "should be Untyped", "should be a Summary",
                                                     "should be a Histogram"};
      Fail(seq, fmt::format("collected metric {} {} {}", sample.name(), CompactSampleText(sample),
                            kShould[static_cast<int>(family.type)]));
      return;
    }
    if (!CheckLabels(seq, sample)) return;
    filed_.push_back({std::move(sample), static_cast<uint32_t>(idx), seq});
    ++counts_[idx];
  }

  bool HasFamily(std::string_view name) const override { return store_->index.Contains(name); }

  Gathered Finish() {
    // Each family's arrival numbers stand together in seqs, from start[f] on,
    // in arrival order like its samples.
    std::vector<uint32_t> start(families_.size() + 1, 0);
    for (size_t f = 0; f < families_.size(); ++f) {
      start[f + 1] = start[f] + counts_[f];
      families_[f].samples.reserve(counts_[f]);
    }
    last_size_ = {families_.size(), filed_.size()};
    std::vector<uint32_t> seqs(filed_.size());
    for (Filed& s : filed_) {
      MetricFamily& family = families_[s.family];
      seqs[start[s.family] + family.samples.size()] = s.seq;
      family.samples.push_back(std::move(s.sample));
    }
    filed_.clear();
    // Name order is found through the families' indices: sorting the
    // families themselves moved each of them many times.
    std::vector<uint32_t> order;
    order.reserve(families_.size());
    for (size_t f = 0; f < families_.size(); ++f) {
      if (families_[f].samples.empty()) continue;
      SortAndDeduplicate(f, std::span<const uint32_t>(seqs.data() + start[f], counts_[f]));
      order.push_back(static_cast<uint32_t>(f));
    }
    if (!InLastOrder(order)) {
      std::sort(order.begin(), order.end(),
                [&](uint32_t a, uint32_t b) { return families_[a].name() < families_[b].name(); });
    }
    last_order_ = order;
    Gathered out;
    out.families.reserve(order.size());
    for (uint32_t f : order) out.families.push_back(std::move(families_[f]));
    if (errors_.size() == 1) {
      out.error = Error(std::move(errors_[0].second));
    } else if (!errors_.empty()) {
      std::stable_sort(errors_.begin(), errors_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string text = fmt::format("{} error(s) occurred:", errors_.size());
      for (const auto& e : errors_) {
        text += "\n* ";
        text += e.second;
      }
      out.error = Error(std::move(text));
    }
    return out;
  }

 protected:
  LabelStore* label_store() override { return &store_->labels; }
  void Refused(const Error& error) override {
    if (on_bad_sample_) on_bad_sample_(error);
  }

 private:
  // The families of a steady host arrive in the same order at every scrape,
  // so the last name order found on this thread is tried first: when it
  // names as many non-empty families, in strictly ascending names, it is the
  // name order, and replaces order. Costs one comparison per family where
  // sorting took several.
  bool InLastOrder(std::vector<uint32_t>& order) const {
    const std::vector<uint32_t>& last = last_order_;
    if (last.size() != order.size()) return false;
    for (size_t i = 0; i < last.size(); ++i) {
      // Strictly ascending names also mean that no family is named twice.
      if (last[i] >= families_.size() || families_[last[i]].samples.empty()) return false;
      if (i > 0 && !(families_[last[i - 1]].name() < families_[last[i]].name())) return false;
    }
    order.assign(last.begin(), last.end());
    return true;
  }

  // Whether order names every sample once, in strictly ascending labels.
  static bool InOrder(const std::vector<Sample>& samples, const std::vector<uint32_t>& order) {
    if (order.size() != samples.size()) return false;
    for (size_t i = 0; i < order.size(); ++i) {
      // Strictly ascending labels also mean that no sample is named twice.
      if (order[i] >= samples.size()) return false;
      if (i > 0 && CompareLabels(samples[order[i - 1]], samples[order[i]]) >= 0) return false;
    }
    return true;
  }

  void Fail(uint32_t seq, std::string text) { errors_.emplace_back(seq, std::move(text)); }

  bool CheckLabels(uint32_t seq, const Sample& s) {
    if (s.checked()) return true;  // New has made sure of all this
    const auto& labels = s.labels();
    for (size_t i = 0; i < labels.size(); ++i) {
      const Label& l = labels[i];
      // Exact texts, do not reword.
      if (i > 0 && labels[i - 1].name == l.name) {
        Fail(seq, fmt::format(
                      "collected metric {} {{ {}}} has two or more labels with the same name: {}",
                      Quote(s.name()), CompactSampleText(s), l.name));
        return false;
      }
      if (!IsValidLabelName(l.name)) {
        Fail(seq, fmt::format("collected metric {} {{ {}}} has a label with an invalid name: {}",
                              Quote(s.name()), CompactSampleText(s), l.name));
        return false;
      }
      if (!IsValidUTF8(l.value)) {
        Fail(seq,
             fmt::format(
                 "collected metric {} {{ {}}} has a label named {} whose value is not utf8: {}",
                 Quote(s.name()), CompactSampleText(s), Quote(l.name), EscapedForm(l.value)));
        return false;
      }
    }
    return true;
  }

  // Fewer pairs first, then label values pair by pair; ties (only possible
  // between samples whose label names differ, or duplicates) fall back to the
  // names and then the order of arrival, so duplicates end up adjacent with
  // the first one sent in front.
  static int CompareLabels(const Sample& sa, const Sample& sb) {
    const auto& a = sa.labels();
    const auto& b = sb.labels();
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
      if (int c = a[i].value.compare(b[i].value); c != 0) return c;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (int c = a[i].name.compare(b[i].name); c != 0) return c;
    }
    return 0;
  }

  // Sorts family f's samples and drops duplicates. The order found is kept
  // for this family's place at the next scrape on this thread, where a
  // steady host sends the same samples in the same order: when it puts them
  // strictly in order it is the order, found with one comparison per sample.
  void SortAndDeduplicate(size_t f, std::span<const uint32_t> seqs) {
    auto& samples = families_[f].samples;
    // Most families arrive in order already; strictly in order, they hold no
    // duplicate either, and nothing is left to do.
    bool sorted = true;
    for (size_t i = 1; i < samples.size() && sorted; ++i)
      sorted = CompareLabels(samples[i - 1], samples[i]) < 0;
    if (sorted) return;
    if (last_sample_orders_.size() <= f) last_sample_orders_.resize(f + 1);
    std::vector<uint32_t>& last = last_sample_orders_[f];
    if (InOrder(samples, last)) {
      std::vector<Sample> out;
      out.reserve(samples.size());
      for (uint32_t i : last) out.push_back(std::move(samples[i]));
      samples = std::move(out);
      return;
    }
    std::vector<uint32_t> order(samples.size());
    std::iota(order.begin(), order.end(), 0u);
    auto compare_labels = [&](uint32_t ia, uint32_t ib) {
      return CompareLabels(samples[ia], samples[ib]);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      int c = compare_labels(a, b);
      return c != 0 ? c < 0 : seqs[a] < seqs[b];
    });
    // The order of a huge family (a 5 MiB buddyinfo) is not kept: it would
    // hold megabytes on this thread for a scrape that is rarely repeated.
    if (order.size() <= kMaxKeptOrder) {
      last = order;
    } else {
      std::vector<uint32_t>().swap(last);
    }
    // Mark duplicates before anything is moved out of the family.
    std::vector<bool> duplicate(order.size(), false);
    for (size_t i = 1; i < order.size(); ++i)
      duplicate[i] = compare_labels(order[i - 1], order[i]) == 0;
    std::vector<Sample> out;
    out.reserve(samples.size());
    for (size_t i = 0; i < order.size(); ++i) {
      if (duplicate[i]) {
        const Sample& dup = samples[order[i]];
        // Exact text, do not reword.
        Fail(seqs[order[i]], fmt::format("collected metric {} {{ {}}} was collected before with "
                                         "the same name and label values",
                                         Quote(dup.name()), CompactSampleText(dup)));
        continue;
      }
      out.push_back(std::move(samples[order[i]]));
    }
    samples = std::move(out);
  }

  const BadSampleReport& on_bad_sample_;  // the registry's, which outlives the gathering
  std::shared_ptr<ScrapeStore> store_;
  std::shared_ptr<const LabelStore> labels_;  // shares store_'s ownership
  // An accepted sample, its family's index and its arrival number.
  struct Filed {
    Sample sample;
    uint32_t family;
    uint32_t seq;
  };

  // The sizes of the last gathering on this thread. The next one on the same
  // host almost always has the same, so its lists are made at that size
  // rather than grown step by step.
  struct Size {
    size_t families = 0;
    size_t samples = 0;
  };
  static constexpr size_t kMaxKeptOrder = 64 * 1024;
  static thread_local Size last_size_;
  static thread_local std::vector<uint32_t> last_order_;
  static thread_local std::vector<std::vector<uint32_t>> last_sample_orders_;  // by family index

  std::vector<MetricFamily> families_;  // samples are handed over in Finish
  std::vector<uint32_t> counts_;        // accepted samples per family
  std::vector<Filed> filed_;
  std::vector<std::pair<uint32_t, std::string>> errors_;
  const MetricDesc* last_desc_ = nullptr;
  size_t last_family_ = 0;
  uint32_t next_seq_ = 0;
};

thread_local Gatherer::Size Gatherer::last_size_;
thread_local std::vector<uint32_t> Gatherer::last_order_;
thread_local std::vector<std::vector<uint32_t>> Gatherer::last_sample_orders_;

}  // namespace

std::string CompactSampleText(const Sample& s) {
  std::string out;
  for (const Label& l : s.labels()) {
    out += "label:{name:";
    AppendQuoted(out, l.name);
    out += " value:";
    AppendQuoted(out, l.value);
    out += "} ";
  }
  out += KindName(s.kind());
  const Distribution* d = s.distribution();
  if (d == nullptr) {
    out += fmt::format(":{{value:{}}}", s.value());
    return out;
  }
  out += fmt::format(":{{sample_count:{} sample_sum:{}", d->count(), d->sum());
  for (const Quantile& q : d->quantiles())
    out += fmt::format(" quantile:{{quantile:{} value:{}}}", q.quantile, q.value);
  for (const Bucket& b : d->buckets())
    out += fmt::format(" bucket:{{cumulative_count:{} upper_bound:{}}}", b.cumulative_count,
                       b.upper_bound);
  out += '}';
  return out;
}

void ExpositionRegistry::Register(std::shared_ptr<const Metric> collector) {
  collectors_.push_back(std::move(collector));
}

Gathered ExpositionRegistry::Gather() const {
  Gatherer g(on_bad_sample_);
  for (const auto& c : collectors_) c->Collect(g);
  return g.Finish();
}

}  // namespace korvane::metrics
