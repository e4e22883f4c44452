/*
 * Implements the logger and its set-up. Log tests the level, then stamps, formats and writes the
 * entry under one lock, so the setters cannot swap the formatter or output halfway through a line.
 * The Init functions are built from those setters, each locking for itself, so a set-up is a
 * series of steps and not one atomic change.
 */
#include "logging/logger.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/fd.h"
#include "logging/line_format.h"

namespace korvane::logging {
namespace {

class StderrWriter : public Output {
 public:
  Status Write(std::string_view bytes) override { return WriteStderr(bytes); }
};

}  // namespace

std::shared_ptr<Output> StderrOutput() { return std::make_shared<StderrWriter>(); }

Logger::Logger()
    : level_(static_cast<uint32_t>(Level::Info)),
      output_(StderrOutput()),
      formatter_(std::make_unique<TextFormatter>()) {}

void Logger::SetOutput(std::shared_ptr<Output> output) {
  MutexLock lock(mu_);
  output_ = std::move(output);
}

Status Logger::ReopenOutput() {
  MutexLock lock(mu_);
  return output_->Reopen();
}

void Logger::SetFormatter(std::unique_ptr<EntryFormatter> formatter) {
  MutexLock lock(mu_);
  formatter_ = std::move(formatter);
}

void Logger::SetReportCaller(bool on) {
  MutexLock lock(mu_);
  report_caller_ = on;
}

void Logger::SetClockForTest(std::function<TimePoint()> clock) {
  MutexLock lock(mu_);
  clock_ = std::move(clock);
}

void Logger::Log(Level level, std::string message, std::vector<Field> fields, Caller caller) {
  if (!IsEnabled(level)) return;
  Entry entry{{}, level, std::move(message), std::move(fields), std::nullopt};
  MutexLock lock(mu_);
  // The clock is read under the lock, so entries are stamped in the order in which they are
  // written.
  entry.time = clock_ ? clock_() : std::chrono::system_clock::now();
  if (report_caller_ && caller.file != nullptr) entry.caller = caller;
  std::string line = formatter_->Format(entry);
  if (Status st = output_->Write(line); !st) {
    // The note bypasses the logger, because calling Log here would try to take mu_ while it is
    // still held.
    std::string note =
        fmt::format("Failed to write to log, {}\n", st.error().message);  // exact text
    (void)StderrOutput()->Write(note);
  }
}

Logger& Service() {
  static Logger* logger = new Logger();  // never destroyed: used until exit
  return *logger;
}

void InitDefaultLog(Logger& logger) {
  // With a null rotator Init sets just the level. Output and caller reporting keep their current
  // values, which on a fresh logger are standard error and off.
  Init(nullptr, "info", logger);
  logger.SetFormatter(std::make_unique<TextFormatter>());
}

void Init(std::shared_ptr<Output> rotator, std::string_view level, Logger& logger) {
  if (rotator) {
    logger.SetReportCaller(true);
    logger.SetFormatter(std::make_unique<Formatter>());
    logger.SetOutput(std::move(rotator));
  }
  const std::string name = LowerASCII(level);
  if (name == "info") {
    logger.SetLevel(Level::Info);
  } else if (name == "warn") {
    logger.SetLevel(Level::Warning);
  } else if (name == "debug") {
    logger.SetLevel(Level::Debug);
  } else {
    // Set before the two calls below, so that they pass the level test even if the logger was at
    // Error before.
    logger.SetLevel(Level::Warning);
    // exact texts, do not reword
    logger.Log(Level::Warning, fmt::format("unknown log level: {}, use default level: warn", name),
               {}, {__FILE__, __LINE__});
    logger.Log(Level::Warning, "support level is [debug,info,warn]", {}, {__FILE__, __LINE__});
  }
}

void LogOutputText(std::string text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without a line break, buffered text could otherwise stay unseen. The text is moved away only
  // after it has been printed.
  std::fflush(stdout);
  Service().Log(Level::Info, std::move(text), {}, {__FILE__, __LINE__});
}

}  // namespace korvane::logging
