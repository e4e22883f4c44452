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
// of label_names, which is the same for every sample (sorted by name).
struct TextFamily {
  std::string name;
  std::string help;  // empty without a HELP line
  bool has_help = false;
  metrics::ValueKind kind = metrics::ValueKind::Untyped;  // untyped without a TYPE line
  bool has_type = false;
  std::vector<std::string> label_names;
  std::vector<std::string> label_values;  // label_names.size() per sample
  std::vector<double> values;             // one per sample

  std::size_t size() const { return values.size(); }
  std::span<const std::string> LabelValues(std::size_t sample) const {
    return std::span<const std::string>(label_values)
        .subspan(sample * label_names.size(), label_names.size());
  }
};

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
// samples; an unknown type; a summary or histogram family (not served); a
// sample whose label names differ from those of its family's first sample,
// or that names a label twice; and two samples of a family with the same
// label values.
Result<TextFile> ParseTextFile(std::string_view text);

}  // namespace korvane::collectors
