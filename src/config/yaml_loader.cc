// yaml-cpp for the configuration file: its exceptions stop here.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/number.h"
#include "config/load.h"
#include "config/yaml_file.h"
#include "config/yaml_prescan.h"

namespace korvane::config {
namespace {

enum class Kind { Null, Bool, Int, Float, Str, Map, Seq };

// A node as the decoder sees it: its resolved kind and value.
struct Value {
  // Says which of the members below counts. Map and Seq carry no content here; their children are
  // read from the node itself.
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  // When set, i must not be used. The kind stays Int, so the error still shows the value as
  // "!!int".
  bool int_overflow = false;  // an integer that does not fit 64 signed bits
  double f = 0;
  std::string text;  // a scalar as written
};

bool OneOf(std::string_view s, const auto& list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view s) {
  size_t i = 0;
  // Moves the shared position i past a run of digits and returns how many there were, so that the
  // caller can tell none from some.
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && IsDigitASCII(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored because digits after the point are optional here: "1." is a float,
      // whereas "." alone was refused above.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // The whole text must be used up. "1.2.3" stops at position 3 of 5 and "10s" at 2 of 3, so both
  // stay text.
  return i == s.size();
}

// Plain scalars resolve by their look, as YAML 1.1 readers do: truth values,
// integers with base prefixes and "_" separators, floats, else text.
Value ResolvePlain(const std::string& s) {
  Value v;
  v.kind = Kind::Str;
  v.text = s;
  // Truth words come first, as most of them would otherwise leave as text at the first-character
  // test below.
  if (const std::optional<bool> b = PlainBool(s)) {
    v.kind = Kind::Bool;
    v.b = *b;
    return v;
  }
  if (s.empty()) return v;
  const char c = s[0];
  // Only a sign, a point or a digit can start a number or one of the special floats, so ordinary
  // words leave here as text.
  if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'))) return v;

  // The separators are dropped from a copy only: "1_000" is parsed as "1000", while v.text and
  // error messages keep the spelling of the file.
  std::string plain;
  for (char ch : s) {
    if (ch != '_') plain.push_back(ch);
  }
  // Only a syntax error goes on to the float test. An integer that is too large, such as
  // 9223372036854775808, stays an Int marked as overflowing and is not turned into a rounded
  // float.
  if (const NumError e = ParseInt64(plain, v.i, 0); e != NumError::Syntax) {
    v.kind = Kind::Int;
    v.int_overflow = e == NumError::Range;
    return v;
  }
  if (LooksLikeFloat(plain)) {
    v.kind = Kind::Float;
    v.f = std::strtod(plain.c_str(), nullptr);
    return v;
  }
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  if (OneOf(s, kInf) || OneOf(s, kNegInf) || OneOf(s, kNaN)) {
    v.kind = Kind::Float;
    v.f = OneOf(s, kNaN) ? NAN : (OneOf(s, kNegInf) ? -INFINITY : INFINITY);
  }
  return v;
}

Value Resolve(const YAML::Node& node) {
  Value v;
  switch (node.Type()) {
    case YAML::NodeType::Map:
      v.kind = Kind::Map;
      return v;
    case YAML::NodeType::Sequence:
      v.kind = Kind::Seq;
      return v;
    case YAML::NodeType::Scalar:
      break;
    default:
      return v;  // null and undefined
  }
  // Only the two tags tested below steer the result. Any other tag, such as !!int, leaves the
  // scalar to be judged by its look and shows up just in error messages.
  const std::string& tag = node.Tag();
  // "!" marks a quoted (or explicitly untagged) scalar, which is always text.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") {
    v.kind = Kind::Str;
    v.text = node.Scalar();
    return v;
  }
  return ResolvePlain(node.Scalar());
}

std::string_view KindTag(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "!!null";
    case Kind::Bool:
      return "!!bool";
    case Kind::Int:
      return "!!int";
    case Kind::Float:
      return "!!float";
    case Kind::Str:
      return "!!str";
    case Kind::Map:
      return "!!map";
    case Kind::Seq:
      return "!!seq";
  }
  return "!!str";
}

// Turns YAML nodes into fields and gathers what does not fit. Text, Int, Bool, Duration and Log
// resolve the node, then either write to out or add a type error and leave out as it was, so one
// bad value does not keep the other keys from applying. A null writes the zero value. One Decoder
// serves one document, and Finish, called after the last key, joins the errors. Collectors is
// static because its errors go to a list of the caller's.
class Decoder {
 public:
  // "line 3: cannot unmarshal !!str `abc` into int64"; long values are cut.
  void TypeError(const YAML::Node& node, const Value& v, std::string_view into) {
    errors_.push_back(LineOf(node) + ": cannot unmarshal " + Shown(node, v) + " into " +
                      std::string(into));
  }

  static std::string LineOf(const YAML::Node& node) {
    // yaml-cpp counts lines from 0, people from 1.
    return "line " + std::to_string(node.Mark().line + 1);
  }

  // A value as type errors show it: "!!str `abc`", "!!seq".
  static std::string Shown(const YAML::Node& node, const Value& v) {
    std::string tag(KindTag(v.kind));
    const std::string& explicit_tag = node.Tag();
    // An explicit tag is shown in place of the resolved kind, in its short form: the prefix is 18
    // characters long, so "tag:yaml.org,2002:int" becomes "!!int". The tags "?" and "!" only tell
    // plain from quoted scalars, so the resolved kind stands for them.
    if (explicit_tag.starts_with("tag:yaml.org,2002:")) {
      tag = "!!" + explicit_tag.substr(18);
    } else if (!explicit_tag.empty() && explicit_tag != "?" && explicit_tag != "!") {
      tag = explicit_tag;
    }
    std::string shown;
    if (v.kind != Kind::Map && v.kind != Kind::Seq && v.kind != Kind::Null) {
      std::string value = node.IsScalar() ? node.Scalar() : std::string();
      // A value of up to 10 bytes is shown whole. A longer one keeps at most 7 and gets "...", so
      // "abcdefghijk" appears as "abcdefg...". The cut moves back while it would fall on a UTF-8
      // continuation byte, so no character is split.
      if (value.size() > 10) {
        size_t cut = 7;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value = value.substr(0, cut) + "...";
      }
      shown = " `" + value + "`";
    }
    return tag + shown;
  }

  Status Finish() const {
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& e : errors_) text += "\n  " + e;
    return Error(std::move(text));
  }

  void Text(const YAML::Node& node, std::string& out) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) {
      out.clear();
    } else if (v.kind == Kind::Map || v.kind == Kind::Seq) {
      TypeError(node, v, "string");
    } else {
      // Takes the scalar as written, whatever it resolved to. That lets maxConnections: 100 arrive
      // as "100" and logLevel: on as "on" without quotes.
      out = node.Scalar();
    }
  }

  void Int(const YAML::Node& node, int64_t& out) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) {
      out = 0;
    } else if (v.kind == Kind::Int && !v.int_overflow) {
      out = v.i;
    } else if (v.kind == Kind::Float && v.f >= -9223372036854775808.0 &&
               v.f < 9223372036854775808.0) {
      // The bounds above are -2^63, included, and 2^63, excluded, because 2^63 is the first double
      // too large and converting it would be undefined. NaN fails both comparisons and the
      // infinities one of them, so they end as type errors. 9200.9 becomes 9200.
      out = static_cast<int64_t>(v.f);  // the fraction is cut off
    } else {
      TypeError(node, v, "int64");
    }
  }

  void Bool(const YAML::Node& node, bool& out) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) {
      out = false;
    } else if (v.kind == Kind::Bool) {
      out = v.b;
    } else {
      TypeError(node, v, "bool");
    }
  }

  void Duration(const YAML::Node& node, std::chrono::nanoseconds& out) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) {
      out = std::chrono::nanoseconds(0);
      return;
    }
    if (v.kind == Kind::Int && !v.int_overflow) {
      // A bare integer counts nanoseconds, so max_age: 60 is 60 ns; other units need a text that
      // ParseDuration accepts.
      out = std::chrono::nanoseconds(v.i);
      return;
    }
    if (v.kind == Kind::Str) {
      if (auto d = ParseDuration(v.text)) {
        out = *d;
        return;
      }
    }
    // Reached by overflowing integers, floats, truth values, lists and mappings, and by text that
    // is no duration. The field keeps its former value.
    TypeError(node, v, "duration");
  }

  void Log(const YAML::Node& node, LogSettings& out) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) {
      out = LogSettings{"", "", "", std::chrono::nanoseconds(0)};
      return;
    }
    if (v.kind != Kind::Map) {
      TypeError(node, v, "LogSettings");
      return;
    }
    for (const auto& kv : node) {
      // Keys that match no branch are passed over without an error, and fields whose keys are
      // absent keep what they held.
      const std::string key = KeyOf(kv.first);
      if (key == "level") {
        Text(kv.second, out.Level);
      } else if (key == "log_path") {
        Text(kv.second, out.LogPath);
      } else if (key == "max_size") {
        Text(kv.second, out.MaxSize);
      } else if (key == "max_age") {
        Duration(kv.second, out.MaxAge);
      }
    }
  }

  // The collectors section: each name maps to true, false or a mapping of
  // its options (which switches it on, unless the mapping's own "enabled"
  // says false). Option values are kept as written; anything else lands in
  // `errors`, not among the type errors, so that a start fails on it.
  static void Collectors(const YAML::Node& node, CollectorChoices& out,
                         std::vector<std::string>& errors) {
    // Emptied before anything is looked at, so the section replaces earlier choices and errors
    // instead of adding to them, even when it is null or of the wrong kind.
    out.clear();
    errors.clear();
    const Value v = Resolve(node);
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::Map) {
      errors.push_back("collectors: " + LineOf(node) + ": a mapping of collector names expected, " +
                       "not " + Shown(node, v));
      return;
    }
    for (const auto& kv : node) {
      if (!kv.first.IsScalar()) {
        errors.push_back("collectors: " + LineOf(kv.first) + ": a collector name expected, not " +
                         Shown(kv.first, Resolve(kv.first)));
        continue;
      }
      const std::string lead = "collector " + kv.first.Scalar() + ": ";
      CollectorChoice& choice = out[kv.first.Scalar()];
      const Value on = Resolve(kv.second);
      if (on.kind == Kind::Bool) {
        choice.enabled = on.b;
        continue;
      }
      // A name with nothing after the colon ends here as well: null is neither a truth value nor a
      // mapping, so it is reported and not taken as "on".
      if (on.kind != Kind::Map) {
        errors.push_back(lead + LineOf(kv.first) + ": true, false or a mapping of options " +
                         "expected, not " + Shown(kv.second, on));
        continue;
      }
      // Set before the options are read, so that an "enabled: false" among them wins wherever it
      // stands in the mapping.
      choice.enabled = true;
      for (const auto& option : kv.second) {
        const std::string name = KeyOf(option.first);
        const Value value = Resolve(option.second);
        if (name == "enabled") {
          // Here too null and a quoted "true" are errors; the collector then stays switched on by
          // the mapping itself.
          if (value.kind == Kind::Bool) {
            choice.enabled = value.b;
          } else {
            errors.push_back(lead + "enabled: " + LineOf(option.first) +
                             ": true or false expected, not " + Shown(option.second, value));
          }
        } else if (value.kind == Kind::Map || value.kind == Kind::Seq) {
          errors.push_back(lead + name + ": " + LineOf(option.first) + ": a text expected, not " +
                           Shown(option.second, value));
        } else {
          // A null option is kept as an empty text, and other scalars are not converted: 0x10
          // stays "0x10".
          choice.options[name] = value.kind == Kind::Null ? "" : option.second.Scalar();
        }
      }
    }
  }

  // Whether `node` is a mapping to read keys from; other kinds are type
  // errors, null is an empty document.
  bool TopLevel(const YAML::Node& node, std::string_view into) {
    const Value v = Resolve(node);
    if (v.kind == Kind::Map) return true;
    if (v.kind != Kind::Null) TypeError(node, v, into);
    return false;
  }

  // A key that is a list or a mapping becomes the empty name, which matches none of the keys that
  // the decoders know.
  static std::string KeyOf(const YAML::Node& key) { return key.IsScalar() ? key.Scalar() : ""; }

 private:
  std::vector<std::string> errors_;
};

// Parses the first document; none when there is no document at all. A
// refusal of the pre-scan names `source`, when given.
korvane::Result<std::optional<YAML::Node>> Parse(std::string_view yaml, std::string_view source) {
  auto text = PrepareYaml(yaml);
  if (!text) {
    if (source.empty()) return text.error();
    return Error(text.error().text() + " in " + std::string(source));
  }
  try {
    const YAML::Node root = YAML::Load(*text);
    // Without any document the node has no position, whereas a document holding just "~" has one.
    // The difference matters to DecodeSettings, which answers "EOF" only for the first.
    if (root.Mark().is_null()) return std::optional<YAML::Node>();
    return std::optional<YAML::Node>(root);
  } catch (const YAML::ParserException& e) {
    // ParserException must be caught before std::exception, from which it derives, or the line
    // number would not get the form used here.
    return Error("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  } catch (const std::exception& e) {
    return Error(std::string("yaml: ") + e.what());
  }
}

}  // namespace

Status DecodeConfig(std::string_view yaml, Config& config, std::string_view source) {
  auto root = Parse(yaml, source);
  // Nothing has been written to config yet, so a syntax error or a refusal of the pre-scan leaves
  // it untouched.
  if (!root) return root.error();
  if (!*root) return {};
  Decoder d;
  // Walking the parsed nodes can throw as well. The exception becomes the returned error in place
  // of the type errors gathered so far, and fields already written keep their new values.
  try {
    if (d.TopLevel(**root, "Config")) {
      for (const auto& kv : **root) {
        // Names are compared exactly, upper and lower case included, and a key that matches no
        // branch is ignored. Keys are applied in the order in which the loop meets them.
        const std::string key = Decoder::KeyOf(kv.first);
        if (key == "log") {
          d.Log(kv.second, config.Logging);
        } else if (key == "address") {
          d.Text(kv.second, config.Address);
        } else if (key == "port") {
          d.Int(kv.second, config.Port);
        } else if (key == "metricsPath") {
          d.Text(kv.second, config.MetricsPath);
        } else if (key == "logLevel") {
          d.Text(kv.second, config.LogLevel);
        } else if (key == "logPath") {
          d.Text(kv.second, config.LogPath);
        } else if (key == "procfsPath") {
          d.Text(kv.second, config.ProcfsPath);
        } else if (key == "webConfigFile") {
          d.Text(kv.second, config.WebConfigFile);
        } else if (key == "sysfsPath") {
          d.Text(kv.second, config.SysfsPath);
        } else if (key == "rootfsPath") {
          d.Text(kv.second, config.RootfsPath);
        } else if (key == "collectors") {
          // Mistakes in this section go to CollectorErrors and do not show in the returned Status,
          // so a caller has to look at both.
          Decoder::Collectors(kv.second, config.Collectors, config.CollectorErrors);
        } else if (key == "readHeaderTimeout") {
          d.Text(kv.second, config.ReadHeaderTimeout);
        } else if (key == "idleTimeout") {
          d.Text(kv.second, config.IdleTimeout);
        } else if (key == "writeTimeout") {
          d.Text(kv.second, config.WriteTimeout);
        } else if (key == "maxConnections") {
          d.Text(kv.second, config.MaxConnections);
        } else if (key == "gzipLevel") {
          d.Text(kv.second, config.GzipLevel);
        } else if (key == "ioUring") {
          d.Bool(kv.second, config.IoUring);
        }
      }
    }
  } catch (const std::exception& e) {
    return Error(std::string("yaml: ") + e.what());
  }
  return d.Finish();
}

Status DecodeSettings(std::string_view yaml, Settings& settings, std::string_view source) {
  auto root = Parse(yaml, source);
  if (!root) return root.error();
  // Unlike in DecodeConfig, a text without a document is an error here. A document that is merely
  // null is not: TopLevel returns false and Finish has nothing to report.
  if (!*root) return Error("EOF");
  Decoder d;
  try {
    if (d.TopLevel(**root, "Settings")) {
      for (const auto& kv : **root) {
        const std::string key = Decoder::KeyOf(kv.first);
        if (key == "scrape_uri") {
          d.Text(kv.second, settings.ScrapeUri);
        } else if (key == "insecure") {
          d.Bool(kv.second, settings.Insecure);
        }
      }
    }
  } catch (const std::exception& e) {
    return Error(std::string("yaml: ") + e.what());
  }
  // Holds the type errors of both keys, if any; a key that did decode has already been written to
  // settings.
  return d.Finish();
}

}  // namespace korvane::config
