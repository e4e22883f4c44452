// The reader of operators' text files: the text exposition format 0.0.4, as
// jobs write it into the text-file folder, checked whole. A file is taken or
// refused as a unit, so the reader stops at the first fault and says where.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metrics/sample.h"

namespace korvane::collectors {

// Longer lines are refused: no sane job writes one, and a file without line
// breaks must not make the reader hold megabytes as one line.
inline constexpr std::size_t kMaxTextLineBytes = 64 * 1024;

// One family of a file: its samples' label values side by side, in the order
// of label_names, which is the same for every sample (sorted by name). A
// summary or histogram family has one sample per series, whose lines the
// reader has gathered into a distribution; its label names leave out "le"
// or "quantile".
struct TextFamily {
  std::string name;
  std::string help;  // empty without a HELP line
  bool has_help = false;
  metrics::ValueKind kind = metrics::ValueKind::Untyped;  // untyped without a TYPE line
  bool has_type = false;
  std::vector<std::string> label_names;
  std::vector<std::string> label_values;  // label_names.size() per sample
  std::vector<double> values;             // one per sample of a counter, gauge or untyped family
  std::vector<metrics::DistributionPtr> distributions;  // one per series of the others

  std::size_t size() const {
    return metrics::IsDistribution(kind) ? distributions.size() : values.size();
  }
  std::span<const std::string> LabelValues(std::size_t sample) const {
    return std::span<const std::string>(label_values)
        .subspan(sample * label_names.size(), label_names.size());
  }
};

// The names a family writes besides its own: x_bucket, x_sum and x_count for
// a histogram x, x_sum and x_count for a summary, none for the other kinds.
std::vector<std::string> SeriesNames(std::string_view name, metrics::ValueKind kind);

struct TextFile {
  // The families with at least one sample, in the order they first appear.
  std::vector<TextFamily> families;
  // Some sample carried a time stamp; it has been dropped.
  bool had_timestamps = false;
};

// Reads a whole file. Its faults, each "line N: ..." where a line is to
// blame: a line over kMaxTextLineBytes; a last line without its line break
// (a file read while it was being written); a name, label name or escape
// that the format does not allow; a label name beginning with "__"; a help
// text or label value that is not UTF-8; a value or time stamp that does not
// parse; a second HELP or TYPE line for a family, or a TYPE line after its
// samples; an unknown type; a sample whose label names differ from those of
// its family's first sample, or that names a label twice; and two samples of
// a family with the same label values.
//
// After "# TYPE x histogram", the lines x_bucket (with "le", a number or
// +Inf), x_sum and x_count belong to x, and after "# TYPE x summary" the
// lines x (with "quantile", from 0 to 1), x_sum and x_count; their other
// labels tell the series apart, and a series' lines may come in any order.
// Their faults: "le" or "quantile" missing, not a number, given twice in a
// series, or on an _sum or _count line; a histogram series without its +Inf
// bucket or its _sum, with bucket counts that fall as the bound rises, or
// with an _count other than its +Inf bucket's (without one, that count
// stands); a summary series without its _sum or _count; a count (a bucket's
// or an _count) that is not a whole number from 0 to 2^64; a histogram line
// named x; and a family of its own, or a HELP or TYPE line, for one of the
// names x_bucket, x_sum and x_count that x writes.
Result<TextFile> ParseTextFile(std::string_view text);

}  // namespace korvane::collectors
