#include "metrics/gather.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/quote.h"

namespace korvane::metrics {
namespace {

std::string_view KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Counter: return "counter";
    case ValueKind::Gauge: return "gauge";
    case ValueKind::Untyped: return "untyped";
  }
  return "untyped";
}

// Files the samples of one scrape as they are sent. Uniqueness is checked after
// the sort, where samples with the same labels stand side by side; every error
// remembers the position of its sample so that the errors come out in the
// order in which they occurred.
class Gatherer : public SampleSink {
 public:
  void Send(Sample sample) override {
    const uint32_t seq = next_seq_++;
    size_t idx;
    if (sample.desc_ptr().get() == last_desc_) {
      idx = last_family_;  // same descriptor as the sample before: same help
    } else {
      auto [it, inserted] = index_.try_emplace(std::string_view(sample.name()), families_.size());
      idx = it->second;
      if (inserted) {
        families_.push_back({sample.desc_ptr(), sample.kind(), {}});
        seqs_.emplace_back();
      } else if (sample.desc().help() != families_[idx].help()) {
        // Exact text, do not reword.
        Fail(seq, fmt::format("collected metric {} {} has help {} but should have {}", sample.name(),
                              CompactSampleText(sample), Quote(sample.desc().help()),
                              Quote(families_[idx].help())));
        return;
      }
      last_desc_ = sample.desc_ptr().get();
      last_family_ = idx;
    }
    MetricFamily& family = families_[idx];
    if (sample.kind() != family.type) {
      static constexpr std::string_view kShould[] = {"should be a Counter", "should be a Gauge",
                                                     "should be Untyped"};
      Fail(seq, fmt::format("collected metric {} {} {}", sample.name(), CompactSampleText(sample),
                            kShould[static_cast<int>(family.type)]));
      return;
    }
    if (!CheckLabels(seq, sample)) return;
    family.samples.push_back(std::move(sample));
    seqs_[idx].push_back(seq);
  }

  Gathered Finish() {
    Gathered out;
    out.families.reserve(families_.size());
    for (size_t f = 0; f < families_.size(); ++f) {
      if (families_[f].samples.empty()) continue;
      SortAndDeduplicate(families_[f], seqs_[f]);
      out.families.push_back(std::move(families_[f]));
    }
    std::sort(out.families.begin(), out.families.end(),
              [](const MetricFamily& a, const MetricFamily& b) { return a.name() < b.name(); });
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

 private:
  void Fail(uint32_t seq, std::string text) { errors_.emplace_back(seq, std::move(text)); }

  bool CheckLabels(uint32_t seq, const Sample& s) {
    const auto& labels = s.labels();
    for (size_t i = 0; i < labels.size(); ++i) {
      const Label& l = labels[i];
      // Exact texts, do not reword.
      if (i > 0 && labels[i - 1].name == l.name) {
        Fail(seq, fmt::format("collected metric {} {{ {}}} has two or more labels with the same name: {}",
                              Quote(s.name()), CompactSampleText(s), l.name));
        return false;
      }
      if (!IsValidLabelName(l.name)) {
        Fail(seq, fmt::format("collected metric {} {{ {}}} has a label with an invalid name: {}",
                              Quote(s.name()), CompactSampleText(s), l.name));
        return false;
      }
      if (!IsValidUTF8(l.value)) {
        Fail(seq, fmt::format("collected metric {} {{ {}}} has a label named {} whose value is not utf8: {}",
                              Quote(s.name()), CompactSampleText(s), Quote(l.name), GoSyntax(l.value)));
        return false;
      }
    }
    return true;
  }

  // Fewer pairs first, then label values pair by pair; ties (only possible
  // between samples whose label names differ, or duplicates) fall back to the
  // names and then the order of arrival, so duplicates end up adjacent with
  // the first one sent in front.
  void SortAndDeduplicate(MetricFamily& family, const std::vector<uint32_t>& seqs) {
    auto& samples = family.samples;
    std::vector<uint32_t> order(samples.size());
    std::iota(order.begin(), order.end(), 0u);
    auto compare_labels = [&](uint32_t ia, uint32_t ib) -> int {
      const auto& a = samples[ia].labels();
      const auto& b = samples[ib].labels();
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      for (size_t i = 0; i < a.size(); ++i) {
        if (int c = a[i].value.compare(b[i].value); c != 0) return c;
      }
      for (size_t i = 0; i < a.size(); ++i) {
        if (int c = a[i].name.compare(b[i].name); c != 0) return c;
      }
      return 0;
    };
    bool sorted = true;
    for (size_t i = 1; i < order.size() && sorted; ++i) sorted = compare_labels(order[i - 1], order[i]) < 0;
    if (!sorted) {
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        int c = compare_labels(a, b);
        return c != 0 ? c < 0 : seqs[a] < seqs[b];
      });
    }
    // Mark duplicates before anything is moved out of the family.
    std::vector<bool> duplicate(order.size(), false);
    for (size_t i = 1; i < order.size(); ++i) duplicate[i] = compare_labels(order[i - 1], order[i]) == 0;
    std::vector<Sample> out;
    out.reserve(samples.size());
    for (size_t i = 0; i < order.size(); ++i) {
      if (duplicate[i]) {
        const Sample& dup = samples[order[i]];
        // Exact text, do not reword.
        Fail(seqs[order[i]],
             fmt::format("collected metric {} {{ {}}} was collected before with the same name and label values",
                         Quote(dup.name()), CompactSampleText(dup)));
        continue;
      }
      out.push_back(std::move(samples[order[i]]));
    }
    samples = std::move(out);
  }

  std::unordered_map<std::string_view, size_t> index_;
  std::vector<MetricFamily> families_;
  std::vector<std::vector<uint32_t>> seqs_;  // arrival number of each filed sample, per family
  std::vector<std::pair<uint32_t, std::string>> errors_;
  const MetricDesc* last_desc_ = nullptr;
  size_t last_family_ = 0;
  uint32_t next_seq_ = 0;
};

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
  out += fmt::format(":{{value:{}}}", s.value());
  return out;
}

void ExpositionRegistry::Register(std::shared_ptr<const Metric> collector) {
  collectors_.push_back(std::move(collector));
}

Gathered ExpositionRegistry::Gather() const {
  Gatherer g;
  for (const auto& c : collectors_) c->Collect(g);
  return g.Finish();
}

}  // namespace korvane::metrics
