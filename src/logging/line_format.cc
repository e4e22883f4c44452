/*
 * Turns a log entry into one string, either by filling a template or by building key=value text.
 * Time stamps and time fields go through ToLocal, so they follow the process's time zone.
 * ShownValue decides which field values the template form prints, and PlainText builds on it to
 * cover the rest for the text form. The text form also sorts fields by key and quotes what is not
 * a plain word, while the template form keeps the entry's order and quotes nothing.
 */
#include "logging/line_format.h"

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/ascii.h"
#include "base/quote.h"

namespace korvane::logging {
namespace {

// Both name tables are indexed by the numeric value of Level, so their order must follow the
// enumerators from Panic = 0 to Trace = 6.
constexpr std::string_view kLowerNames[] = {"panic", "fatal", "error", "warning",
                                            "info",  "debug", "trace"};
constexpr std::string_view kUpperNames[] = {"PANIC", "FATAL", "ERROR", "WARNING",
                                            "INFO",  "DEBUG", "TRACE"};

size_t LevelIndex(Level level) { return static_cast<size_t>(level); }
// Guards the table lookups: a level cast from 9 is not below the table size of 7 and is printed as
// unknown instead.
bool KnownLevel(Level level) { return LevelIndex(level) < std::size(kUpperNames); }

struct Split {
  std::tm tm;
  int64_t nanos;  // 0 .. 999,999,999
};

Split ToLocal(TimePoint t) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Rounding down instead of towards zero keeps nanos non-negative before the epoch: -0.25 s
  // becomes second -1 plus 750,000,000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  Split s{};
  s.nanos = (since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &s.tm);
  return s;
}

// ".123" for 123,000,000 ns; nothing for 0.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return {};
  // The padding to nine digits keeps leading zeros significant: 120,000 ns gives "000120000",
  // trimmed to ".00012". Zero has returned already, so a non-zero digit is always found.
  std::string digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

bool ReplaceFirst(std::string& s, std::string_view what, std::string_view with) {
  const size_t pos = s.find(what);
  if (pos == std::string::npos) return false;
  s.replace(pos, what.size(), with);
  return true;
}

// The text of a field value for Formatter; none for values it leaves out.
std::optional<std::string> ShownValue(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* t = std::get_if<TimePoint>(&v)) return FormatTimePlain(*t);
  if (const auto* b = std::get_if<bool>(&v)) return std::string(*b ? "true" : "false");
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return std::nullopt;
}

std::string PlainText(const FieldValue& v) {
  if (const auto* e = std::get_if<Error>(&v)) return e->message;
  if (const auto* o = std::get_if<OtherValue>(&v)) return o->text;
  // The two kinds for which ShownValue returns nothing are handled above, so the dereference has a
  // value. A new FieldValue alternative needs a branch in one of these two functions.
  return *ShownValue(v);
}

// Empty text counts as plain, so an empty field value is written as a bare "d=" without quotes.
bool IsPlainWord(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlnumASCII(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' ||
           c == '^' || c == '+';
  });
}

void AppendValue(std::string& out, std::string_view text) {
  if (IsPlainWord(text)) {
    out += text;
  } else {
    AppendQuoted(out, text);
  }
}

int Colour(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace:
      return 37;
    case Level::Warning:
      return 33;
    case Level::Info:
      return 36;
    default:
      return 31;
  }
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // Dropping at least one byte per round guarantees that the loop ends, even for a reported
    // width of 0.
    s.remove_prefix(static_cast<size_t>(std::max(DecodeUTF8(s).width, 1)));
    ++n;
  }
  return n;
}

}  // namespace

std::string FormatRFC3339Nano(TimePoint t) {
  const Split s = ToLocal(t);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                  s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec);
  out += Fraction(s.nanos);
  // tm_gmtoff is in seconds east of UTC: 9000 gives 150 minutes, hence "+02:30". The sign is split
  // off first so that division and remainder work on a non-negative number.
  const long offset = s.tm.tm_gmtoff / 60;
  if (offset == 0) {
    out += 'Z';
  } else {
    const long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs / 60, abs % 60);
  }
  return out;
}

std::string FormatTimePlain(TimePoint t) {
  const Split s = ToLocal(t);
  const long offset = s.tm.tm_gmtoff / 60;
  const long abs = offset < 0 ? -offset : offset;
  // Unlike the RFC 3339 form, a zero offset is written out as "+0000". The same string stands in
  // for the zone name when the platform supplies none.
  const std::string zone_offset =
      fmt::format("{}{:02d}{:02d}", offset < 0 ? '-' : '+', abs / 60, abs % 60);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {}", s.tm.tm_year + 1900,
                     s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec,
                     Fraction(s.nanos), zone_offset,
                     s.tm.tm_zone != nullptr ? s.tm.tm_zone : zone_offset.c_str());
}

std::string Formatter::Format(const Entry& entry) {
  std::string line = LogFormat.empty() ? std::string(kDefaultLogFormat) : LogFormat;

  std::string time;
  if (TimestampFormat.empty()) {
    time = FormatRFC3339Nano(entry.time);
  } else {
    const Split s = ToLocal(entry.time);
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, TimestampFormat.c_str(), &s.tm);
    time.assign(buf, n);
  }
  // Each call replaces the first match only. In the default template the other placeholders stand
  // before %message%, so they are found first and placeholder text inside a message survives.
  ReplaceFirst(line, "%time%", time);
  ReplaceFirst(line, "%message%", entry.message);
  ReplaceFirst(line, "%levelname%",
               KnownLevel(entry.level) ? kUpperNames[LevelIndex(entry.level)] : "UNKNOWN");
  if (entry.caller && entry.caller->file != nullptr) {
    ReplaceFirst(line, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const Field& f : entry.fields) {
    const std::optional<std::string> value = ShownValue(f.value);
    if (!value) continue;
    // Each field puts the placeholder back behind itself, so the next one lands after it. The
    // final removal leaves the separating space: one field k=v ends as "k=v ".
    ReplaceFirst(line, "%extends%", f.key + "=" + *value + " %extends%");
  }
  ReplaceFirst(line, "%extends%", "");
  return line;
}

std::string TextFormatter::Format(const Entry& entry) {
  if (!terminal_) {
    termios attrs{};
    // tcgetattr succeeds only on a terminal. The answer is kept in terminal_, so the form does not
    // change between entries.
    terminal_ = ::tcgetattr(STDERR_FILENO, &attrs) == 0;
  }
  std::vector<const Field*> fields;
  for (const Field& f : entry.fields) fields.push_back(&f);
  // Sorting pointers avoids copying the fields, and the stable sort keeps fields with equal keys
  // in the entry's order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field* a, const Field* b) { return a->key < b->key; });

  std::string line;
  if (*terminal_) {
    const int colour = Colour(entry.level);
    const std::string_view name =
        KnownLevel(entry.level) ? kUpperNames[LevelIndex(entry.level)] : "UNKNOWN";
    std::string_view message = entry.message;
    if (message.ends_with('\n')) message.remove_suffix(1);
    line = fmt::format("\x1b[{}m{}\x1b[0m ", colour, name.substr(0, 4));
    line += message;
    // The min keeps the unsigned subtraction from wrapping: 2 code points give 42 spaces, 50 give
    // none. Long messages are not cut.
    line.append(44 - std::min<size_t>(44, CodePointCount(message)), ' ');
    line += ' ';
    for (const Field* f : fields) {
      line += fmt::format(" \x1b[{}m{}\x1b[0m=", colour, f->key);
      AppendValue(line, PlainText(f->value));
    }
  } else {
    line = "level=";
    line += KnownLevel(entry.level) ? kLowerNames[LevelIndex(entry.level)] : "unknown";
    if (!entry.message.empty()) {
      line += " msg=";
      AppendValue(line, entry.message);
    }
    for (const Field* f : fields) {
      line += ' ';
      line += f->key;
      line += '=';
      AppendValue(line, PlainText(f->value));
    }
  }
  line += '\n';
  return line;
}

}  // namespace korvane::logging
