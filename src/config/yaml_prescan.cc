#include "config/yaml_prescan.h"

#include <optional>
#include <utility>
#include <vector>

namespace korvane::config {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Follows the text as the reader tokenizes it, to the precision that counts
// here: every collection the reader would open is counted (nothing the reader
// sees as structure may hide in what this pass takes for a quoted or block
// scalar), and nothing inside a scalar is counted. Block collections are
// tracked by their indentation, flow collections by their brackets.
class Prescan {
 public:
  explicit Prescan(std::string_view in) : in_(in) {}

  Result<std::string> Run() {
    if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (pos_ < in_.size()) {
      if (Status st = Line(); !st) return st.error();
      if (stopped_) break;
    }
    return Rewritten();
  }

 private:
  // One open block collection: the column of its entries.
  struct Block {
    int col;
    bool seq;
  };

  bool AtEnd(size_t p) const { return p >= in_.size() || in_[p] == '\n' || in_[p] == '\r'; }
  bool BlankOrEnd(size_t p) const { return AtEnd(p) || IsBlank(in_[p]); }
  int Col(size_t p) const { return static_cast<int>(p - line_begin_); }
  int ParentCol() const { return stack_.empty() ? -1 : stack_.back().col; }

  void NextLine(size_t p) {
    while (p < in_.size() && in_[p] != '\n') ++p;
    if (p < in_.size()) {
      ++p;
      ++line_;
    }
    pos_ = p;
    line_begin_ = p;
  }

  size_t SkipBlanks(size_t p) const {
    while (p < in_.size() && IsBlank(in_[p])) ++p;
    return p;
  }

  Status TooDeep() const {
    return Error("yaml: line " + std::to_string(line_) + ": collections nested deeper than " +
                 std::to_string(kMaxYamlDepth) + " levels");
  }

  Status CheckDepth() const {
    if (static_cast<int>(stack_.size()) + flow_ > kMaxYamlDepth) return TooDeep();
    return {};
  }

  // One more collection or scalar for the reader to build.
  Status Node() {
    if (++nodes_ <= kMaxYamlNodes) return {};
    return Error("yaml: line " + std::to_string(line_) + ": more than " +
                 std::to_string(kMaxYamlNodes) + " values");
  }

  // A block sequence entry or mapping key at column col.
  Status Open(int col, bool seq) {
    while (!stack_.empty() && stack_.back().col > col) stack_.pop_back();
    if (!stack_.empty() && stack_.back().col == col) {
      if (stack_.back().seq == seq) return {};
      // A sequence may sit at the column of the key that holds it; the next
      // key at that column ends it.
      if (stack_.back().seq) {
        stack_.pop_back();
        if (!stack_.empty() && stack_.back().col == col && !stack_.back().seq) return {};
      }
    }
    stack_.push_back({col, seq});
    if (Status st = Node(); !st) return st;
    return CheckDepth();
  }

  // One line in block context, from its start.
  Status Line() {
    const size_t p = SkipBlanks(pos_);
    const int indent = Col(p);
    if (AtEnd(p) || in_[p] == '#') {
      NextLine(p);
      return {};
    }
    if (indent == 0 && (in_.substr(p, 3) == "---" || in_.substr(p, 3) == "...") &&
        BlankOrEnd(p + 3)) {
      if (content_seen_) {  // the reader stops at the end of the first document
        stopped_ = true;
        return {};
      }
      stack_.clear();
      plain_parent_.reset();
      return Tokens(p + 3);
    }
    if (indent == 0 && in_[p] == '%' && !content_seen_) {  // a directive
      NextLine(p);
      return {};
    }
    // The lines of a plain scalar after its first are text, whatever they
    // hold, as long as they are indented past the collection it belongs to.
    if (plain_parent_ && indent > *plain_parent_) {
      NextLine(p);
      return {};
    }
    plain_parent_.reset();
    while (!stack_.empty() && stack_.back().col > indent) stack_.pop_back();
    return Tokens(p);
  }

  // The nodes of a block-context line from p to its end (or, through a
  // quoted scalar or flow collection, to the end of a later line).
  Status Tokens(size_t p) {
    for (;;) {
      p = SkipBlanks(p);
      if (AtEnd(p) || in_[p] == '#') {
        NextLine(p);
        return {};
      }
      content_seen_ = true;
      const char c = in_[p];
      const int col = Col(p);
      if ((c == '-' || c == '?' || c == ':') && BlankOrEnd(p + 1)) {
        // An entry, an explicit key, or a value (of an empty key, if no
        // explicit key came before).
        if (Status st = Open(col, c == '-'); !st) return st;
        ++p;
        continue;
      }
      if (c == '&' || c == '!') {  // an anchor or tag before the node
        while (!BlankOrEnd(p)) ++p;
        continue;
      }
      if (c == '|' || c == '>') return BlockScalar(p);
      if (c == '"' || c == '\'' || c == '[' || c == '{' || c == '*') {
        const size_t line_before = line_;
        if (c != '[' && c != '{') {
          if (Status st = Node(); !st) return st;
        }
        if (c == '*') {
          while (!BlankOrEnd(p)) ++p;
        } else if (c == '[' || c == '{') {
          auto end = Flow(p);
          if (!end) return end.error();
          p = *end;
        } else {
          p = Quoted(p);
        }
        // A node may be a key; after a key comes its value.
        p = SkipBlanks(p);
        if (p < in_.size() && in_[p] == ':' && BlankOrEnd(p + 1)) {
          if (line_ == line_before) {
            if (Status st = Open(col, false); !st) return st;
          }
          return Value(p + 1);
        }
        continue;
      }
      // A plain scalar: a key if ": " follows on this line, else all the
      // rest of the line (and maybe of later lines) is its text.
      if (Status st = Node(); !st) return st;
      size_t q = p;
      while (!AtEnd(q) && !(in_[q] == ':' && BlankOrEnd(q + 1)) &&
             !(in_[q] == '#' && IsBlank(in_[q - 1]))) {
        ++q;
      }
      if (!AtEnd(q) && in_[q] == ':') {
        if (Status st = Open(col, false); !st) return st;
        return Value(q + 1);
      }
      plain_parent_ = ParentCol();
      NextLine(q);
      return {};
    }
  }

  // The value of a block mapping key, from just after its ':'.
  Status Value(size_t p) {
    for (;;) {
      p = SkipBlanks(p);
      if (AtEnd(p) || in_[p] == '#') {
        NextLine(p);
        return {};
      }
      const char c = in_[p];
      if (c == '&' || c == '!') {
        while (!BlankOrEnd(p)) ++p;
        continue;
      }
      if (c == '|' || c == '>') return BlockScalar(p);
      if (c == '[' || c == '{' || c == '"' || c == '\'' || c == '*') return Tokens(p);
      break;
    }
    // A plain value runs to the end of the line or a comment.
    if (Status st = Node(); !st) return st;
    size_t end = p;
    size_t q = p;
    while (!AtEnd(q) && !(in_[q] == '#' && IsBlank(in_[q - 1]))) {
      if (!IsBlank(in_[q])) end = q + 1;
      ++q;
    }
    bool inner_key = false;  // "key: a: b" stays the reader's error
    for (size_t i = p; i + 1 < end; ++i) {
      if (in_[i] == ':' && IsBlank(in_[i + 1])) inner_key = true;
    }
    // "key: text:" is an error to the reader (a mapping cannot start on the
    // line of its key); the text is meant, as in `address: ::`.
    const char c = in_[p];
    const bool plain_start = !(c == ',' || c == ']' || c == '}' || c == '%' || c == '@' ||
                               c == '`' || ((c == '-' || c == '?') && BlankOrEnd(p + 1)));
    if (plain_start && !inner_key && in_[end - 1] == ':') rewrites_.push_back({p, end});
    plain_parent_ = ParentCol();
    NextLine(q);
    return {};
  }

  // A quoted scalar from its opening quote; returns the position after its
  // closing quote (or the end of the text when it has none).
  size_t Quoted(size_t p) {
    const char quote = in_[p++];
    while (p < in_.size()) {
      const char c = in_[p];
      if (c == '\n') {
        ++line_;
        line_begin_ = p + 1;
      } else if (quote == '"' && c == '\\') {
        if (p + 1 < in_.size() && in_[p + 1] == '\n') {
          ++line_;
          line_begin_ = p + 2;
        }
        ++p;
      } else if (c == quote) {
        if (quote == '\'' && p + 1 < in_.size() && in_[p + 1] == '\'') {
          ++p;
        } else {
          return p + 1;
        }
      }
      ++p;
    }
    return p;
  }

  // A flow collection from its opening bracket; returns the position after
  // the bracket that closes it (or the end of the text).
  Result<size_t> Flow(size_t p) {
    bool in_plain = false;     // inside a plain scalar, where quotes are text
    bool after_quote = false;  // just after a quoted scalar: ':' is its value
    while (p < in_.size()) {
      const char c = in_[p];
      if (c == '\n') {
        ++line_;
        line_begin_ = p + 1;
        ++p;
        continue;
      }
      if (IsBlank(c) || c == '\r') {
        ++p;
        continue;
      }
      if (c == '#' && (p == line_begin_ || IsBlank(in_[p - 1]))) {
        while (p < in_.size() && in_[p] != '\n') ++p;
        in_plain = false;
        continue;
      }
      const bool was_after_quote = after_quote;
      after_quote = false;
      if (c == '[' || c == '{') {
        ++flow_;
        if (Status st = CheckDepth(); !st) return st.error();
        if (Status st = Node(); !st) return st.error();
        in_plain = false;
      } else if (c == ']' || c == '}') {
        in_plain = false;
        if (--flow_ <= 0) {
          flow_ = 0;
          return p + 1;
        }
      } else if (c == ',') {
        in_plain = false;
      } else if (c == ':' && (was_after_quote || BlankOrEnd(p + 1) ||
                              (p + 1 < in_.size() && IsFlowIndicator(in_[p + 1])))) {
        in_plain = false;
      } else if (c == '?' && !in_plain && BlankOrEnd(p + 1)) {
        // an explicit key
      } else if ((c == '"' || c == '\'') && !in_plain) {
        if (Status st = Node(); !st) return st.error();
        p = Quoted(p);
        after_quote = true;
        continue;
      } else if (!in_plain && (c == '&' || c == '!' || c == '*')) {
        if (c == '*') {
          if (Status st = Node(); !st) return st.error();
        }
        while (p < in_.size() && !BlankOrEnd(p) && !IsFlowIndicator(in_[p])) ++p;
        continue;
      } else if (!in_plain) {
        if (Status st = Node(); !st) return st.error();
        in_plain = true;
      }
      ++p;
    }
    return p;
  }

  // A block scalar from its '|' or '>': its header, then its lines, which
  // are text whatever they hold.
  Status BlockScalar(size_t p) {
    if (Status st = Node(); !st) return st;
    const int parent = ParentCol();
    int explicit_indent = 0;
    for (++p; !BlankOrEnd(p); ++p) {
      if (in_[p] >= '1' && in_[p] <= '9') explicit_indent = in_[p] - '0';
    }
    NextLine(p);
    int content = explicit_indent > 0 ? parent + explicit_indent : -1;
    while (pos_ < in_.size()) {
      size_t q = pos_;
      while (q < in_.size() && in_[q] == ' ') ++q;
      const int indent = Col(q);
      const bool empty = AtEnd(SkipBlanks(q));
      if (!empty) {
        if (content < 0) {
          if (indent <= parent) break;
          content = indent;
        }
        if (indent < content) break;
        if (indent == 0 && (in_.substr(q, 3) == "---" || in_.substr(q, 3) == "...") &&
            BlankOrEnd(q + 3)) {
          break;
        }
      }
      NextLine(q);
    }
    return {};
  }

  // The input with the recorded plain values put in double quotes.
  std::string Rewritten() const {
    if (rewrites_.empty()) return std::string(in_);
    std::string out;
    out.reserve(in_.size() + rewrites_.size() * 4);
    size_t at = 0;
    for (auto [begin, end] : rewrites_) {
      out.append(in_.substr(at, begin - at));
      out.push_back('"');
      for (size_t i = begin; i < end; ++i) {
        if (in_[i] == '"' || in_[i] == '\\') out.push_back('\\');
        out.push_back(in_[i]);
      }
      out.push_back('"');
      at = end;
    }
    out.append(in_.substr(at));
    return out;
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_begin_ = 0;
  std::vector<Block> stack_;
  int flow_ = 0;
  int nodes_ = 0;
  bool content_seen_ = false;
  bool stopped_ = false;
  std::optional<int> plain_parent_;  // set while later lines may continue a plain scalar
  std::vector<std::pair<size_t, size_t>> rewrites_;
};

}  // namespace

Result<std::string> PrepareYaml(std::string_view yaml) { return Prescan(yaml).Run(); }

}  // namespace korvane::config
