#include "collectors/textfile_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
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
      return Fail(
          fmt::format("{} is a {}: summary and histogram families are not served", name, type));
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
    return Add(FamilyNamed(name), value);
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

  // Files the sample whose labels are in pending_.
  Status Add(TextFamily& family, double value) {
    std::sort(pending_.begin(), pending_.end(),
              [](const Pending& a, const Pending& b) { return a.name < b.name; });
    for (size_t i = 1; i < pending_.size(); ++i) {
      if (pending_[i].name == pending_[i - 1].name) {
        return Fail(fmt::format("label {} given twice", pending_[i].name));
      }
    }
    if (family.size() == 0) {
      family.label_names.clear();
      for (const Pending& p : pending_) family.label_names.emplace_back(p.name);
    } else {
      bool same = pending_.size() == family.label_names.size();
      for (size_t i = 0; same && i < pending_.size(); ++i)
        same = pending_[i].name == family.label_names[i];
      if (!same) {
        return Fail(fmt::format("the label names of this sample of {} differ from its first one's",
                                family.name));
      }
    }
    for (Pending& p : pending_) family.label_values.push_back(std::move(p.value));
    family.values.push_back(value);
    return {};
  }

  TextFamily& FamilyNamed(std::string_view name) {
    if (last_ < families_.size() && families_[last_].name == name) return families_[last_];
    auto [it, inserted] = index_.try_emplace(std::string(name), families_.size());
    if (inserted) families_.emplace_back().name = std::string(name);
    last_ = it->second;
    return families_[last_];
  }

  // Keeps the families with samples, once none of them repeats a sample.
  Result<TextFile> Finish() {
    for (TextFamily& f : families_) {
      if (f.size() == 0) continue;
      if (Status st = NoRepeats(f); !st) return st.error();
      file_.families.push_back(std::move(f));
    }
    return std::move(file_);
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
        std::string labels;
        for (size_t l = 0; l < f.label_names.size(); ++l) {
          labels +=
              fmt::format("{}{}={}", l ? "," : "", f.label_names[l], Quote(values(order[i])[l]));
        }
        return Error(fmt::format("sample {}{{{}}} appears twice", f.name, labels));
      }
    }
    return {};
  }

  TextFile file_;
  std::vector<TextFamily> families_;  // every family named so far, samples or not
  std::unordered_map<std::string, size_t> index_;
  size_t last_ = SIZE_MAX;  // the family of the last line, likely the next one's
  std::vector<Pending> pending_;
  size_t line_no_ = 0;
};

}  // namespace

Result<TextFile> ParseTextFile(std::string_view text) { return Parser().Run(text); }

}  // namespace korvane::collectors
