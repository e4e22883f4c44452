#include "logging/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::logging {
namespace {

class StderrWriter : public Output {
 public:
  Status Write(std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error(std::strerror(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return {};
  }
};

// Placeholder until the text formatter of the default set-up lands: level and
// message as key=value pairs.
class PlainFormatter : public EntryFormatter {
 public:
  std::string Format(const Entry& entry) override {
    static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                                  "info",  "debug", "trace"};
    return fmt::format("level={} msg={:?}\n", kNames[static_cast<uint32_t>(entry.level)],
                       entry.message);
  }
};

}  // namespace

std::shared_ptr<Output> StderrOutput() { return std::make_shared<StderrWriter>(); }

Logger::Logger()
    : level_(static_cast<uint32_t>(Level::Info)),
      output_(StderrOutput()),
      formatter_(std::make_unique<PlainFormatter>()) {}

void Logger::SetOutput(std::shared_ptr<Output> output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Logger::SetFormatter(std::unique_ptr<EntryFormatter> formatter) {
  std::lock_guard lock(mu_);
  formatter_ = std::move(formatter);
}

void Logger::SetReportCaller(bool on) {
  std::lock_guard lock(mu_);
  report_caller_ = on;
}

void Logger::Log(Level level, std::string message, std::vector<Field> fields, Caller caller) {
  if (!IsEnabled(level)) return;
  Entry entry{std::chrono::system_clock::now(), level, std::move(message), std::move(fields),
              std::nullopt};
  std::lock_guard lock(mu_);
  if (report_caller_ && caller.file != nullptr) entry.caller = caller;
  std::string line = formatter_->Format(entry);
  if (Status st = output_->Write(line); !st) {
    std::string note = fmt::format("Failed to write to log, {}\n", st.error().message);
    (void)StderrOutput()->Write(note);
  }
}

Logger& Service() {
  static Logger* logger = new Logger();  // never destroyed: used until exit
  return *logger;
}

}  // namespace korvane::logging
