// The service logger: one process-wide structured logger with levels, fields,
// caller reporting and an exchangeable output and formatter. It serves
// everything but the collectors. Formatting and writing an entry happen under
// one lock, so lines never interleave and the output is never written to
// concurrently; the level is an atomic word tested before the lock.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace korvane::logging {

// From the most to the least severe.
enum class Level : uint32_t { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

using TimePoint = std::chrono::system_clock::time_point;

// Field values the formatters know. An Error is shown by the default text
// formatter but left out by Formatter, as are the "other" values.
struct OtherValue {
  std::string text;  // its plain text form
};
using FieldValue = std::variant<std::string, int64_t, bool, TimePoint, Error, OtherValue>;

struct Field {
  std::string key;
  FieldValue value;
};

struct Caller {
  const char* file = nullptr;  // as recorded by the build (__FILE__)
  int line = 0;
};

struct Entry {
  TimePoint time;
  Level level = Level::Info;
  std::string message;
  std::vector<Field> fields;
  std::optional<Caller> caller;  // set only while caller reporting is on
};

// Where formatted lines go. Write is called under the logger's lock only.
class Output {
 public:
  virtual ~Output() = default;
  virtual Status Write(std::string_view bytes) = 0;
  // Lets go of the file behind the output, if any, so the next write opens it
  // again by its name. Outputs without a file have nothing to do.
  virtual Status Reopen() { return {}; }
};

class EntryFormatter {
 public:
  virtual ~EntryFormatter() = default;
  // Returns the bytes of one line. Never fails.
  virtual std::string Format(const Entry& entry) = 0;
};

class Logger {
 public:
  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level) {
    level_.store(static_cast<uint32_t>(level), std::memory_order_relaxed);
  }
  Level GetLevel() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  bool IsEnabled(Level level) const {
    return static_cast<uint32_t>(level) <= level_.load(std::memory_order_relaxed);
  }

  void SetOutput(std::shared_ptr<Output> output);
  void SetFormatter(std::unique_ptr<EntryFormatter> formatter);
  void SetReportCaller(bool on);
  // Test seam: the clock that stamps entries (the system clock when empty).
  void SetClockForTest(std::function<TimePoint()> clock);

  // Reopen of the current output, under the lock (so never inside a write).
  Status ReopenOutput();

  // Logs one entry when its level is enabled. On a failed write the line is
  // lost and "Failed to write to log, %v\n" goes to standard error.
  void Log(Level level, std::string message, std::vector<Field> fields = {}, Caller caller = {});

 private:
  std::atomic<uint32_t> level_;
  Mutex mu_;  // also serialises the writes
  std::shared_ptr<Output> output_ GUARDED_BY(mu_);
  std::unique_ptr<EntryFormatter> formatter_ GUARDED_BY(mu_);
  bool report_caller_ GUARDED_BY(mu_) = false;
  std::function<TimePoint()> clock_ GUARDED_BY(mu_);
};

// The process-wide service logger.
Logger& Service();

// Standard error as an Output.
std::shared_ptr<Output> StderrOutput();

// The default set-up: standard error, TextFormatter (no time stamps), level
// info, no caller reporting.
void InitDefaultLog(Logger& logger = Service());

// Switches the logger to its configured set-up when a rotator is given
// (caller reporting, Formatter, the rotator as output), then sets the level
// from its name: "info", "warn" or "debug" in any case. Any other name gives
// warning and logs two warnings saying so, after the switch, so that they
// land in the new output.
void Init(std::shared_ptr<Output> rotator, std::string_view level, Logger& logger = Service());

// Writes the text to standard output as it stands (no line break added) and
// logs it at info level.
void LogOutputText(std::string text);

template <typename... Args>
void LogOutput(fmt::format_string<Args...> format, Args&&... args) {
  LogOutputText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace korvane::logging

// Logging calls with the caller recorded. The message is a fmt format string;
// it is formatted only when the level is enabled.
#define KLOG(level, ...)                                                                \
  do {                                                                                  \
    auto& korvane_logger_ = ::korvane::logging::Service();                              \
    if (korvane_logger_.IsEnabled(level)) {                                             \
      korvane_logger_.Log(level, ::fmt::format(__VA_ARGS__), {}, {__FILE__, __LINE__}); \
    }                                                                                   \
  } while (0)
#define KLOG_FIELDS(level, fields, ...)                                                     \
  do {                                                                                      \
    auto& korvane_logger_ = ::korvane::logging::Service();                                  \
    if (korvane_logger_.IsEnabled(level)) {                                                 \
      korvane_logger_.Log(level, ::fmt::format(__VA_ARGS__), fields, {__FILE__, __LINE__}); \
    }                                                                                       \
  } while (0)
#define LOG_ERROR(...) KLOG(::korvane::logging::Level::Error, __VA_ARGS__)
#define LOG_WARN(...) KLOG(::korvane::logging::Level::Warning, __VA_ARGS__)
#define LOG_INFO(...) KLOG(::korvane::logging::Level::Info, __VA_ARGS__)
#define LOG_DEBUG(...) KLOG(::korvane::logging::Level::Debug, __VA_ARGS__)
