#include "logging/file_rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/syserror.h"

namespace korvane::logging {
namespace {

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

// mkdir -p with mode 0755 (before the umask); failures are left to the first
// write, which will then fail to open the file.
void MakeDirs(const std::string& dir) {
  for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
    if (pos == std::string::npos) return;
  }
}

TimePoint FromTimespec(const timespec& ts) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

FileRotator::FileRotator(std::string basePath, int64_t maxSize, std::chrono::nanoseconds maxAge,
                         Clock now)
    : basePath_(std::move(basePath)),
      maxSize_(maxSize),
      maxAge_(maxAge),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

FileRotator::~FileRotator() {
  if (current_ >= 0) ::close(current_);
}

std::string FileRotator::getLogPath(int i) const { return basePath_ + "." + std::to_string(i); }

Status FileRotator::createCurrent() {
  const int fd = ::open(basePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return PathError("open", basePath_, errno);
  current_ = fd;
  size_ = 0;
  startTime_ = now_();
  return {};
}

Status FileRotator::setupCurrent() {
  if (current_ >= 0) return {};
  struct stat st {};
  if (::stat(basePath_.c_str(), &st) != 0) {
    if (errno != ENOENT) return PathError("stat", basePath_, errno);
    return createCurrent();
  }
  // An existing file is continued: its size counts towards the limit and its
  // age runs from its last modification.
  const int fd = ::open(basePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return PathError("open", basePath_, errno);
  current_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  startTime_ = FromTimespec(st.st_mtim);
  return {};
}

bool FileRotator::shouldRotate() const {
  return size_ > maxSize_ || now_() - startTime_ > maxAge_;
}

Status FileRotator::rotate() {
  if (current_ >= 0) {
    const int fd = current_;
    // The handle is gone whatever close says; keeping it would make every
    // later write fail on it, whereas dropping it lets the next write reopen
    // the file.
    current_ = -1;
    if (::close(fd) != 0) return PathError("close", basePath_, errno);
  }
  for (int i = keepFiles_ - 1; i >= 1; --i) {
    const std::string older = getLogPath(i);
    struct stat st {};
    if (::stat(older.c_str(), &st) != 0) continue;  // gaps are fine
    if (i == keepFiles_ - 1) {
      if (::unlink(older.c_str()) != 0) return PathError("remove", older, errno);
    } else {
      const std::string next = getLogPath(i + 1);
      if (::rename(older.c_str(), next.c_str()) != 0) {
        return PathError("rename " + older, next, errno);
      }
    }
  }
  const std::string first = getLogPath(1);
  if (::rename(basePath_.c_str(), first.c_str()) != 0) {
    return PathError("rename " + basePath_, first, errno);
  }
  return createCurrent();
}

Status FileRotator::Write(std::string_view bytes) {
  if (Status st = setupCurrent(); !st) return st;
  if (shouldRotate()) {
    if (Status st = rotate(); !st) return st;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(current_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", basePath_, errno);
    }
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
  return {};
}

Status FileRotator::Close() {
  if (current_ < 0) return {};
  const int fd = current_;
  current_ = -1;
  if (::close(fd) != 0) return PathError("close", basePath_, errno);
  return {};
}

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge,
                                            FileRotator::Clock now) {
  const std::string dir = DirName(basePath);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) MakeDirs(dir);
  return std::make_shared<FileRotator>(std::move(basePath), maxSize, maxAge, std::move(now));
}

}  // namespace korvane::logging
