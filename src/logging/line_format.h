// The two line formats of the service logger: TextFormatter, the key=value
// (or coloured, on a terminal) form of the default set-up on standard error,
// and Formatter, the template form of the configured set-up in the log file.
// Both are called under the logger's lock only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace korvane::logging {

// exact text, do not reword
inline constexpr std::string_view kDefaultLogFormat =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

// Fills a template by replacing, each once and in this order, %time%,
// %message%, %levelname%, then %lineno% and %filename% (or drops
// "[%filename%:%lineno%]" when the entry has no caller), then %extends% with
// each field of a text, time, truth or integer value; other fields are left
// out.
class Formatter : public EntryFormatter {
 public:
  // A strftime layout; empty gives RFC 3339 with the fraction of the second
  // trimmed of trailing zeros.
  std::string TimestampFormat;
  // The line template; empty gives kDefaultLogFormat.
  std::string LogFormat;

  std::string Format(const Entry& entry) override;
};

// "level=info msg=... key=value" without time stamp, or, when the output is a
// terminal, a coloured level, the message padded to 44 columns and coloured
// keys. Values other than plain words are quoted.
class TextFormatter : public EntryFormatter {
 public:
  // `terminal` fixes the form; without it standard error is asked once, at
  // the first entry.
  explicit TextFormatter(std::optional<bool> terminal = std::nullopt) : terminal_(terminal) {}

  std::string Format(const Entry& entry) override;

 private:
  std::optional<bool> terminal_;
};

// Local time as RFC 3339 with up to nine fractional digits, trailing zeros
// and a bare "." dropped, and "Z" for a zero offset.
std::string FormatRFC3339Nano(TimePoint t);

// Local time as "2006-01-02 15:04:05.999999999 -0700 MST".
std::string FormatTimePlain(TimePoint t);

}  // namespace korvane::logging
