// FileRotator: the output of the service logger in its configured set-up. It
// appends each line to one file and, before a write that finds the file over
// its size or age limit, rotates it:
//
//   base.3 -> base.4 (the old base.4 is removed), base.2 -> base.3,
//   base.1 -> base.2, base -> base.1, then a new empty base.
//
// A file deleted or renamed behind its back (logrotate, an operator's rm) is
// noticed at the next line, which then goes into a file at the path again.
// A line is written whole or not at all: a write cut short (a full disk) is
// taken back, so the file never holds a torn line.
//
// It has no lock of its own: the service logger calls Write only under its
// lock, so writes and rotations never overlap.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logging/logger.h"

namespace korvane::logging {

// Files kept on disk, the current one included.
inline constexpr int kKeepFiles = 5;

class FileRotator : public Output {
 public:
  using Clock = std::function<TimePoint()>;

  FileRotator(std::string basePath, int64_t maxSize, std::chrono::nanoseconds maxAge, Clock now);
  ~FileRotator() override;
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Appends the bytes in one go, opening or rotating the file first when
  // needed. Every failure is returned with the system's text; after a failed
  // rotation the file is reopened from scratch by the next write.
  Status Write(std::string_view bytes) override;

  // Closes the current file, if any.
  Status Close();

  // Closes the current file, if any, so that the next write opens the file at
  // the path again (what logrotate asks for with SIGHUP).
  Status Reopen() override;

  // The name of the older file number i: "<basePath>.<i>".
  std::string getLogPath(int i) const;

 private:
  Status setupCurrent();
  bool shouldRotate() const;
  Status rotate();
  Status createCurrent();
  Status adopt(int fd);
  void dropIfMoved();
  Status writeWhole(std::string_view bytes);

  std::string basePath_;
  int64_t maxSize_;
  std::chrono::nanoseconds maxAge_;
  int current_ = -1;  // file descriptor of the current file, or -1
  dev_t dev_ = 0;     // the identity of the current file, to tell whether the
  ino_t ino_ = 0;     // path still names it
  int64_t size_ = 0;
  TimePoint startTime_{};
  int keepFiles_ = kKeepFiles;
  Clock now_;
};

// Makes the directory of basePath (with its parents, mode 0755) when it does
// not exist; a failure to do so surfaces at the first write. Opens nothing.
// `now` is the clock the age limit is measured with.
std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge,
                                            FileRotator::Clock now = nullptr);

}  // namespace korvane::logging
