/*
 * Turns a log call into one text line and hands it to a replaceable sink. Log filters by level,
 * then under mu_ reads the clock, has FormatLine build the whole line and passes it on. Keys and
 * string values are quoted where needed, while the message goes in as it is.
 */
#include "logging/default_logger.h"

#include <fmt/format.h>

#include <ctime>

#include "base/fd.h"
#include "base/quote.h"

namespace korvane::logging {
namespace {

std::string_view LevelName(SlogLevel level) {
  switch (level) {
    case SlogLevel::Debug:
      return "DEBUG";
    case SlogLevel::Info:
      return "INFO";
    case SlogLevel::Warn:
      return "WARN";
    case SlogLevel::Error:
      return "ERROR";
  }
  // Reached only by a value that is no enumerator, such as one cast from the integer 2.
  return "INFO";
}

// A key or value is quoted when it is empty or holds a space, "=", a double
// quote, a control, non-printing or white-space character, or invalid UTF-8.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b <= ' ' || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    CodePoint r = DecodeUTF8(s.substr(i));
    // The width tells a bad byte from a genuine U+FFFD in the text, which is three bytes long in
    // UTF-8.
    if (r.value == kReplacementChar && r.width == 1) return true;
    if (!IsPrint(r.value)) return true;
    i += static_cast<size_t>(r.width);
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    AppendQuoted(out, s);
  } else {
    out += s;
  }
}

// Standard error, where a line that cannot be written is lost: there is
// nowhere left to say so.
void WriteLine(std::string_view line) { (void)WriteStderr(line); }

}  // namespace

DefaultLogger::DefaultLogger() : sink_(WriteLine), clock_([] { return std::time(nullptr); }) {}

std::string DefaultLogger::FormatLine(std::time_t when, SlogLevel level, std::string_view msg,
                                      std::initializer_list<Attr> attrs) {
  std::tm tm{};
  localtime_r(&when, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so November 2023 arrives as 123 and 10.
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {} ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, LevelName(level));
  line += msg;
  for (const Attr& a : attrs) {
    line.push_back(' ');
    AppendText(line, a.key);
    line.push_back('=');
    std::visit(
        [&line](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // Only strings can hold characters that need quoting; the numeric alternatives are
          // written bare.
          if constexpr (std::is_same_v<V, std::string_view>) {
            AppendText(line, v);
          } else {
            line += fmt::format("{}", v);
          }
        },
        a.value);
  }
  line.push_back('\n');
  return line;
}

void DefaultLogger::Log(SlogLevel level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  // Taken after the level check, so a dropped call never waits for the lock. It is held through
  // the sink call, which keeps lines in the order their times were read.
  MutexLock lock(mu_);
  sink_(FormatLine(clock_(), level, msg, attrs));
}

void DefaultLogger::SetSinkForTest(Sink sink) {
  MutexLock lock(mu_);
  // An empty function restores the default; calling an empty std::function would throw.
  sink_ = sink ? std::move(sink) : Sink(WriteLine);
}

void DefaultLogger::SetClockForTest(Clock clock) {
  MutexLock lock(mu_);
  clock_ = clock ? std::move(clock) : Clock([] { return std::time(nullptr); });
}

DefaultLogger& Default() {
  static DefaultLogger* logger = new DefaultLogger();  // never destroyed: used until exit
  return *logger;
}

}  // namespace korvane::logging
