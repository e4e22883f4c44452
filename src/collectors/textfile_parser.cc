#include "collectors/textfile_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/number.h"
#include "base/quote.h"

namespace korvane::collectors {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c, bool metric) { return IsLetter(c) || IsDigit(c) || (metric && c == ':'); }

// A cursor over one line; every method leaves it after what it consumed.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : s_(line) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  char Peek() const { return s_[pos_]; }
  void Skip() { ++pos_; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(s_[pos_])) ++pos_;
  }
  std::string_view Rest() const { return s_.substr(pos_); }

  // A metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or label name
  // ([a-zA-Z_][a-zA-Z0-9_]*); empty when none starts here.
  std::string_view Name(bool metric) {
    const size_t start = pos_;
    if (AtEnd() || IsDigit(s_[pos_]) || !IsNameChar(s_[pos_], metric)) return {};
    while (!AtEnd() && IsNameChar(s_[pos_], metric)) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // Up to the next blank or the end.
  std::string_view Token() {
    const size_t start = pos_;
    while (!AtEnd() && !IsBlank(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // The escaped text up to the end of the line (help: \\ and \n) or up to
  // the closing quote (label value: \\, \" and \n); the opening quote is
  // already consumed. False on another escape or a missing closing quote.
  bool Escaped(bool quoted, std::string& out) {
    out.clear();
    while (!AtEnd()) {
      const char c = s_[pos_++];
      if (quoted && c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) return false;
      const char e = s_[pos_++];
      if (e == '\\') {
        out.push_back('\\');
      } else if (e == 'n') {
        out.push_back('\n');
      } else if (quoted && e == '"') {
        out.push_back('"');
      } else {
        return false;
      }
    }
    return !quoted;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Pending {
  std::string_view name;
  std::string value;
};

// What a line is to a summary or histogram family: a point (a bucket or a
// quantile), the sum or the count of a series.
enum class Role { Point, Sum, Count };

// The names that a summary or histogram x writes besides x itself, and what
// a line of that name is to x. A summary's points are lines named x.
struct Suffix {
  std::string_view text;
  Role role;
  bool histogram_only;
};
constexpr Suffix kSuffixes[] = {
    {"_bucket", Role::Point, true}, {"_sum", Role::Sum, false}, {"_count", Role::Count, false}};

bool TakesSuffix(metrics::ValueKind kind, const Suffix& suffix) {
  return kind == metrics::ValueKind::Histogram ||
         (kind == metrics::ValueKind::Summary && !suffix.histogram_only);
}

// A bucket's or a series' count: the protobuf forms carry it as an unsigned
// 64-bit number, so anything else could not be served as written.
bool IsCount(double v) { return v >= 0 && v < 0x1p64 && std::trunc(v) == v; }

// The lines of one summary or histogram series, as far as they have come.
struct SeriesLines {
  struct Point {
    double at;     // the bound or the quantile
    double value;  // the cumulative count or the quantile's value
    size_t line;
  };
  size_t first_line;
  std::vector<Point> points;
  std::optional<double> sum, count;
  size_t count_line = 0;
};

// A summary or histogram family's series while the file is read: by their
// label values, joined.
struct SeriesIndex {
  std::unordered_map<std::string, size_t> by_values;
  std::vector<SeriesLines> series;  // in the order of the family's label values
};

// Lets the family index be searched with a view, without making a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Parser {
 public:
  Result<TextFile> Run(std::string_view text) {
    if (!text.empty() && text.back() != '\n') {
      return Error("the last line lacks its line break (was the file read while being written?)");
    }
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      ++line_no_;
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.size() > kMaxTextLineBytes) {
        return Fail(fmt::format("longer than {} bytes", kMaxTextLineBytes));
      }
      if (Status st = Line(line); !st) return st.error();
    }
    return Finish();
  }

 private:
  Error Fail(std::string_view what) const {
    return Error(fmt::format("line {}: {}", line_no_, what));
  }

  Status Line(std::string_view line) {
    LineReader r(line);
    r.SkipBlanks();
    if (r.AtEnd()) return {};
    if (r.Peek() == '#') {
      r.Skip();
      return Comment(r);
    }
    return SampleLine(r);
  }

  // "# HELP name text", "# TYPE name type"; any other comment is ignored.
  Status Comment(LineReader& r) {
    r.SkipBlanks();
    const std::string_view keyword = r.Token();
    if (keyword != "HELP" && keyword != "TYPE") return {};
    r.SkipBlanks();
    const std::string_view name = r.Name(true);
    if (name.empty() || (!r.AtEnd() && !IsBlank(r.Peek()))) {
      return Fail(fmt::format("{} line without a valid metric name", keyword));
    }
    if (const auto owner = SeriesOf(name)) {
      const TextFamily& f = families_[owner->family];
      return Fail(fmt::format("{} line for {}, which {} {} writes", keyword, name,
                              metrics::KindName(f.kind), f.name));
    }
    TextFamily& family = FamilyNamed(name);
    r.SkipBlanks();
    if (keyword == "HELP") {
      if (family.has_help) return Fail(fmt::format("second HELP line for {}", name));
      if (!r.Escaped(false, family.help)) {
        return Fail(fmt::format("invalid escape in the help of {}", name));
      }
      if (!IsValidUTF8(family.help)) return Fail(fmt::format("help of {} is not UTF-8", name));
      family.has_help = true;
      return {};
    }
    if (family.has_type) return Fail(fmt::format("second TYPE line for {}", name));
    if (family.size() > 0) return Fail(fmt::format("TYPE line for {} after its samples", name));
    const std::string_view type = r.Token();
    r.SkipBlanks();
    if (!r.AtEnd()) return Fail(fmt::format("unexpected text after the type of {}", name));
    if (type == "counter") {
      family.kind = metrics::ValueKind::Counter;
    } else if (type == "gauge") {
      family.kind = metrics::ValueKind::Gauge;
    } else if (type == "untyped") {
      family.kind = metrics::ValueKind::Untyped;
    } else if (type == "summary" || type == "histogram") {
      family.kind = type == "summary" ? metrics::ValueKind::Summary : metrics::ValueKind::Histogram;
      for (const std::string& series : SeriesNames(name, family.kind)) {
        if (index_.contains(series)) {
          return Fail(fmt::format("{} is a {}, but {} came before as a family of its own", name,
                                  type, series));
        }
      }
    } else {
      return Fail(fmt::format("unknown type {} for {}", Quote(type), name));
    }
    family.has_type = true;
    return {};
  }

  // name[{label="value",...}] value [timestamp]
  Status SampleLine(LineReader& r) {
    const std::string_view name = r.Name(true);
    if (name.empty()) return Fail("a sample line must begin with a valid metric name");
    r.SkipBlanks();
    pending_.clear();
    if (!r.AtEnd() && r.Peek() == '{') {
      r.Skip();
      if (Status st = Labels(r, name); !st) return st;
    }
    r.SkipBlanks();
    const std::string_view value_text = r.Token();
    if (value_text.empty()) return Fail(fmt::format("sample of {} without a value", name));
    double value = 0;
    if (const NumError e = ParseFloat64(value_text, value); e != NumError::None) {
      return Fail(fmt::format("value {} of {} is not a number", Quote(value_text), name));
    }
    r.SkipBlanks();
    if (!r.AtEnd()) {
      const std::string_view stamp = r.Token();
      int64_t ms = 0;
      if (ParseInt64(stamp, ms) != NumError::None) {
        return Fail(fmt::format("time stamp {} of {} is not a whole number", Quote(stamp), name));
      }
      r.SkipBlanks();
      if (!r.AtEnd()) return Fail(fmt::format("unexpected text after the sample of {}", name));
      file_.had_timestamps = true;
    }
    if (const auto owner = SeriesOf(name)) {
      return AddToSeries(owner->family, owner->role, name, value_text, value);
    }
    const size_t f = FamilyIndex(name);
    switch (families_[f].kind) {
      case metrics::ValueKind::Summary:
        return AddToSeries(f, Role::Point, name, value_text, value);
      case metrics::ValueKind::Histogram:
        return Fail(
            fmt::format("a sample of histogram {} must be named {}_bucket, {}_sum or {}_count",
                        name, name, name, name));
      default:
        return Add(families_[f], value);
    }
  }

  Status Labels(LineReader& r, std::string_view metric) {
    for (;;) {
      r.SkipBlanks();
      if (r.AtEnd()) return Fail(fmt::format("labels of {} not closed", metric));
      if (r.Peek() == '}') {
        r.Skip();
        return {};
      }
      const std::string_view label = r.Name(false);
      if (label.empty()) return Fail(fmt::format("invalid label name in {}", metric));
      if (label.starts_with("__")) {
        return Fail(fmt::format("label name {} of {} is reserved", label, metric));
      }
      r.SkipBlanks();
      if (r.AtEnd() || r.Peek() != '=') return Fail(fmt::format("label {} without =", label));
      r.Skip();
      r.SkipBlanks();
      if (r.AtEnd() || r.Peek() != '"') {
        return Fail(fmt::format("value of label {} is not quoted", label));
      }
      r.Skip();
      Pending& p = pending_.emplace_back();
      p.name = label;
      if (!r.Escaped(true, p.value)) {
        return Fail(fmt::format("invalid escape or missing quote in the value of label {}", label));
      }
      if (!IsValidUTF8(p.value)) return Fail(fmt::format("value of label {} is not UTF-8", label));
      r.SkipBlanks();
      if (!r.AtEnd() && r.Peek() == ',') {
        r.Skip();
      } else if (r.AtEnd() || r.Peek() != '}') {
        return Fail(fmt::format("expected , or }} after label {}", label));
      }
    }
  }

  // Sorts the labels in pending_ by name; a name given twice is a fault.
  Status SortLabels() {
    std::sort(pending_.begin(), pending_.end(),
              [](const Pending& a, const Pending& b) { return a.name < b.name; });
    for (size_t i = 1; i < pending_.size(); ++i) {
      if (pending_[i].name == pending_[i - 1].name) {
        return Fail(fmt::format("label {} given twice", pending_[i].name));
      }
    }
    return {};
  }

  // The label names in pending_ become the family's with its first sample,
  // and must be the same in every later one.
  Status SameLabelNames(TextFamily& family, bool first) {
    if (first) {
      family.label_names.clear();
      for (const Pending& p : pending_) family.label_names.emplace_back(p.name);
      return {};
    }
    bool same = pending_.size() == family.label_names.size();
    for (size_t i = 0; same && i < pending_.size(); ++i)
      same = pending_[i].name == family.label_names[i];
    if (!same) {
      return Fail(fmt::format("the label names of this sample of {} differ from its first one's",
                              family.name));
    }
    return {};
  }

  // Files the sample whose labels are in pending_.
  Status Add(TextFamily& family, double value) {
    if (Status st = SortLabels(); !st) return st;
    if (Status st = SameLabelNames(family, family.size() == 0); !st) return st;
    for (Pending& p : pending_) family.label_values.push_back(std::move(p.value));
    family.values.push_back(value);
    return {};
  }

  // Files a line of a summary or histogram series (labels in pending_): a
  // point, which carries "le" or "quantile", its sum or its count.
  Status AddToSeries(size_t f, Role role, std::string_view name, std::string_view value_text,
                     double value) {
    TextFamily& family = families_[f];
    const bool histogram = family.kind == metrics::ValueKind::Histogram;
    const std::string_view point_label = histogram ? "le" : "quantile";
    if (Status st = SortLabels(); !st) return st;
    const auto special = std::find_if(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return p.name == point_label; });
    double at = 0;
    if (role != Role::Point) {
      if (special != pending_.end()) {
        return Fail(fmt::format("{} must not carry the label {}", name, point_label));
      }
    } else if (special == pending_.end()) {
      return Fail(fmt::format("{} without its label {}", name, point_label));
    } else if (ParseFloat64(special->value, at) != NumError::None || std::isnan(at)) {
      return Fail(
          fmt::format("{} {} of {} is not a number", point_label, Quote(special->value), name));
    } else if (!histogram && !(at >= 0 && at <= 1)) {
      return Fail(fmt::format("quantile {} of {} is not from 0 to 1", Quote(special->value), name));
    } else {
      pending_.erase(special);
    }
    if ((role == Role::Count || (histogram && role == Role::Point)) && !IsCount(value)) {
      return Fail(fmt::format("value {} of {} is not a count (a whole number from 0)",
                              Quote(value_text), name));
    }
    SeriesIndex& index = series_[f];
    std::string key;
    for (const Pending& p : pending_) {
      key += p.value;
      key.push_back('\xff');  // a byte that UTF-8 never holds
    }
    const auto [it, inserted] = index.by_values.try_emplace(std::move(key), index.series.size());
    if (inserted) {
      if (Status st = SameLabelNames(family, index.series.empty()); !st) return st;
      for (Pending& p : pending_) family.label_values.push_back(std::move(p.value));
      index.series.push_back({line_no_, {}, std::nullopt, std::nullopt});
    }
    SeriesLines& series = index.series[it->second];
    std::optional<double>& total = role == Role::Sum ? series.sum : series.count;
    switch (role) {
      case Role::Point:
        series.points.push_back({at, value, line_no_});
        return {};
      case Role::Sum:
      case Role::Count:
        if (total) {
          return Fail(fmt::format("sample {} appears twice", SeriesText(family, name, it->second)));
        }
        total = value;
        if (role == Role::Count) series.count_line = line_no_;
        return {};
    }
    return {};
  }

  // A series in messages: name{label="value",...}.
  static std::string SeriesText(const TextFamily& f, std::string_view name, size_t i) {
    std::string labels;
    const auto values = f.LabelValues(i);
    for (size_t l = 0; l < f.label_names.size(); ++l) {
      labels += fmt::format("{}{}={}", l ? "," : "", f.label_names[l], Quote(values[l]));
    }
    return fmt::format("{}{{{}}}", name, labels);
  }

  // The family that a line of that name belongs to as a bucket, sum or
  // count, and which of them it is; none when the name is not one of those
  // of a summary or histogram of this file.
  struct Owner {
    size_t family;
    Role role;
  };
  std::optional<Owner> SeriesOf(std::string_view name) const {
    for (const Suffix& suffix : kSuffixes) {
      if (!name.ends_with(suffix.text)) continue;
      const auto it = index_.find(name.substr(0, name.size() - suffix.text.size()));
      if (it == index_.end() || !TakesSuffix(families_[it->second].kind, suffix)) break;
      return Owner{it->second, suffix.role};
    }
    return std::nullopt;
  }

  size_t FamilyIndex(std::string_view name) {
    if (last_ < families_.size() && families_[last_].name == name) return last_;
    auto [it, inserted] = index_.try_emplace(std::string(name), families_.size());
    if (inserted) families_.emplace_back().name = std::string(name);
    last_ = it->second;
    return last_;
  }
  TextFamily& FamilyNamed(std::string_view name) { return families_[FamilyIndex(name)]; }

  // Keeps the families with samples, once none of them repeats a sample and
  // every summary and histogram series is whole.
  Result<TextFile> Finish() {
    for (size_t i = 0; i < families_.size(); ++i) {
      TextFamily& f = families_[i];
      if (metrics::IsDistribution(f.kind)) {
        if (Status st = Distributions(f, series_[i].series); !st) return st.error();
      } else if (Status st = NoRepeats(f); !st) {
        return st.error();
      }
      if (f.size() > 0) file_.families.push_back(std::move(f));
    }
    return std::move(file_);
  }

  // Checks the series of a summary or histogram family and makes their
  // distributions.
  static Status Distributions(TextFamily& f, std::vector<SeriesLines>& all) {
    const bool histogram = f.kind == metrics::ValueKind::Histogram;
    const std::string_view point_label = histogram ? "le" : "quantile";
    auto fail = [](size_t line, std::string_view what) {
      return Error(fmt::format("line {}: {}", line, what));
    };
    for (size_t i = 0; i < all.size(); ++i) {
      SeriesLines& s = all[i];
      std::stable_sort(s.points.begin(), s.points.end(),
                       [](const auto& a, const auto& b) { return a.at < b.at; });
      for (size_t p = 1; p < s.points.size(); ++p) {
        if (s.points[p].at == s.points[p - 1].at) {
          return fail(std::max(s.points[p].line, s.points[p - 1].line),
                      fmt::format("{}={} given twice in {}", point_label, s.points[p].at,
                                  SeriesText(f, f.name, i)));
        }
      }
      if (!s.sum) {
        return fail(s.first_line, fmt::format("{} {} has no {}_sum", metrics::KindName(f.kind),
                                              SeriesText(f, f.name, i), f.name));
      }
      if (!histogram) {
        if (!s.count) {
          return fail(s.first_line,
                      fmt::format("summary {} has no {}_count", SeriesText(f, f.name, i), f.name));
        }
        std::vector<metrics::Quantile> quantiles;
        quantiles.reserve(s.points.size());
        for (const auto& p : s.points) quantiles.push_back({p.at, p.value});
        f.distributions.push_back(metrics::Distribution::Summary(static_cast<uint64_t>(*s.count),
                                                                 *s.sum, std::move(quantiles)));
        continue;
      }
      if (s.points.empty() || s.points.back().at != INFINITY) {
        return fail(s.first_line,
                    fmt::format("histogram {} has no +Inf bucket", SeriesText(f, f.name, i)));
      }
      for (size_t p = 1; p < s.points.size(); ++p) {
        if (s.points[p].value < s.points[p - 1].value) {
          return fail(s.points[p].line,
                      fmt::format("bucket le={} of {} counts fewer than the bucket below it",
                                  s.points[p].at, SeriesText(f, f.name, i)));
        }
      }
      const double inf_count = s.points.back().value;
      if (s.count && *s.count != inf_count) {
        return fail(s.count_line, fmt::format("{}_count of {} differs from its +Inf bucket", f.name,
                                              SeriesText(f, f.name, i)));
      }
      std::vector<metrics::Bucket> buckets;
      buckets.reserve(s.points.size());
      for (const auto& p : s.points) buckets.push_back({p.at, static_cast<uint64_t>(p.value)});
      f.distributions.push_back(metrics::Distribution::Histogram(static_cast<uint64_t>(inf_count),
                                                                 *s.sum, std::move(buckets)));
    }
    return {};
  }

  static Status NoRepeats(const TextFamily& f) {
    std::vector<uint32_t> order(f.size());
    std::iota(order.begin(), order.end(), 0u);
    auto values = [&](uint32_t i) { return f.LabelValues(i); };
    auto less = [&](uint32_t a, uint32_t b) {
      return std::lexicographical_compare(values(a).begin(), values(a).end(), values(b).begin(),
                                          values(b).end());
    };
    std::sort(order.begin(), order.end(), less);
    for (size_t i = 1; i < order.size(); ++i) {
      if (!less(order[i - 1], order[i])) {
        return Error(fmt::format("sample {} appears twice", SeriesText(f, f.name, order[i])));
      }
    }
    return {};
  }

  TextFile file_;
  std::vector<TextFamily> families_;  // every family named so far, samples or not
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
  // The series of each summary and histogram family, by the family's index.
  std::unordered_map<size_t, SeriesIndex> series_;
  size_t last_ = SIZE_MAX;  // the family of the last line, likely the next one's
  std::vector<Pending> pending_;
  size_t line_no_ = 0;
};

}  // namespace

std::vector<std::string> SeriesNames(std::string_view name, metrics::ValueKind kind) {
  std::vector<std::string> out;
  for (const Suffix& suffix : kSuffixes) {
    if (TakesSuffix(kind, suffix)) out.push_back(std::string(name) + std::string(suffix.text));
  }
  return out;
}

Result<TextFile> ParseTextFile(std::string_view text) { return Parser().Run(text); }

}  // namespace korvane::collectors
