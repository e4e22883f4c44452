// The default logger: the process-wide logger of the collectors. It writes
// "YYYY/MM/DD HH:MM:SS LEVEL msg key=value ..." lines to standard error, one
// write per line, and drops everything below INFO before formatting anything.
// Safe to use from any thread; writes are serialised by its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/mutex.h"
#include "base/result.h"

namespace korvane::logging {

enum class SlogLevel : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One attribute of a line. Values are borrowed: an Attr lives only for the
// duration of the logging call, so views into temporaries are fine.
struct Attr {
  using Value = std::variant<std::string_view, int64_t, uint64_t, double>;

  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  Attr(std::string_view k, const Error& e) : key(k), value(std::string_view(e.message)) {}
  Attr(std::string_view k, std::integral auto v)
      : key(k),
        value(std::is_signed_v<decltype(v)> ? Value(static_cast<int64_t>(v))
                                            : Value(static_cast<uint64_t>(v))) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}

  std::string_view key;
  Value value;
};

class DefaultLogger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<std::time_t()>;

  DefaultLogger();
  DefaultLogger(const DefaultLogger&) = delete;
  DefaultLogger& operator=(const DefaultLogger&) = delete;

  static constexpr bool Enabled(SlogLevel level) { return level >= SlogLevel::Info; }

  void Log(SlogLevel level, std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
    Log(SlogLevel::Debug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
    Log(SlogLevel::Info, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
    Log(SlogLevel::Error, msg, attrs);
  }

  // The line without its time stamp prefix; exposed for tests.
  static std::string FormatLine(std::time_t when, SlogLevel level, std::string_view msg,
                                std::initializer_list<Attr> attrs);

  // Test seams: where lines go (standard error by default) and the clock.
  void SetSinkForTest(Sink sink);
  void SetClockForTest(Clock clock);

 private:
  Mutex mu_;  // also serialises the writes
  Sink sink_ GUARDED_BY(mu_);
  Clock clock_ GUARDED_BY(mu_);
};

// The process-wide default logger.
DefaultLogger& Default();

}  // namespace korvane::logging
