// Arbitrary bytes as an operator's text file: the reader never crashes, and a
// file it takes comes out of the text encoder as text it reads back to the
// same families (names, help, type, labels and values, and the counts, sums
// and points of summaries and histograms), so help and label escapes, bounds
// and quantiles survive the trip from the file to the scrape.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/textfile_parser.h"
#include "expfmt/text_format.h"
#include "metrics/gather.h"

namespace {

using korvane::collectors::TextFamily;
using korvane::collectors::TextFile;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The family as the scrape carries it: one descriptor, one sample per line.
korvane::metrics::MetricFamily ToFamily(const TextFamily& f) {
  korvane::metrics::MetricFamily out{
      korvane::metrics::NewDesc("", "", f.name, f.help, f.label_names), f.kind, {}};
  std::vector<std::string_view> values;
  for (size_t i = 0; i < f.size(); ++i) {
    const auto labels = f.LabelValues(i);
    values.assign(labels.begin(), labels.end());
    auto s = korvane::metrics::IsDistribution(f.kind)
                 ? korvane::metrics::Sample::New(out.desc, f.distributions[i], values)
                 : korvane::metrics::Sample::New(out.desc, f.kind, f.values[i], values);
    Check(s.has_value());
    out.samples.push_back(std::move(*s));
  }
  return out;
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool SameDistribution(const korvane::metrics::Distribution& a,
                      const korvane::metrics::Distribution& b) {
  if (a.kind() != b.kind() || a.count() != b.count() || !SameValue(a.sum(), b.sum()) ||
      a.buckets().size() != b.buckets().size() || a.quantiles().size() != b.quantiles().size()) {
    return false;
  }
  for (size_t i = 0; i < a.buckets().size(); ++i) {
    if (a.buckets()[i].upper_bound != b.buckets()[i].upper_bound ||
        a.buckets()[i].cumulative_count != b.buckets()[i].cumulative_count) {
      return false;
    }
  }
  for (size_t i = 0; i < a.quantiles().size(); ++i) {
    if (a.quantiles()[i].quantile != b.quantiles()[i].quantile ||
        !SameValue(a.quantiles()[i].value, b.quantiles()[i].value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto parsed = korvane::collectors::ParseTextFile(in);
  if (!parsed) return 0;

  std::string text;
  for (const TextFamily& f : parsed->families) {
    Check(f.size() > 0 && f.label_values.size() == f.size() * f.label_names.size());
    korvane::expfmt::AppendTextFamily(text, ToFamily(f), korvane::expfmt::Escaping::Underscores);
  }
  const auto again = korvane::collectors::ParseTextFile(text);
  Check(again.has_value() && !again->had_timestamps);
  Check(again->families.size() == parsed->families.size());
  for (size_t i = 0; i < again->families.size(); ++i) {
    const TextFamily& a = parsed->families[i];
    const TextFamily& b = again->families[i];
    Check(a.name == b.name && a.help == b.help && a.kind == b.kind);
    Check(a.label_names == b.label_names && a.label_values == b.label_values);
    Check(a.size() == b.size() && a.values.size() == b.values.size());
    for (size_t s = 0; s < a.values.size(); ++s) Check(SameValue(a.values[s], b.values[s]));
    for (size_t s = 0; s < a.distributions.size(); ++s)
      Check(SameDistribution(*a.distributions[s], *b.distributions[s]));
  }
  return 0;
}
