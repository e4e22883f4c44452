#include "logging/file_rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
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

// Takes fd as the current file and notes its identity.
Status FileRotator::adopt(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return PathError("stat", basePath_, err);
  }
  current_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return {};
}

Status FileRotator::createCurrent() {
  // Append mode, like a continued file: after an outside truncation
  // (logrotate's copytruncate) lines go to the new end, not past a hole.
  const int fd = ::open(basePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return PathError("open", basePath_, errno);
  if (Status st = adopt(fd); !st) return st;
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
  if (Status opened = adopt(fd); !opened) return opened;
  size_ = static_cast<int64_t>(st.st_size);
  startTime_ = FromTimespec(st.st_mtim);
  return {};
}

// A current file that the path no longer names (deleted, or renamed with
// another file put in its place) would swallow every later line unseen, so
// it is let go and the line goes to whatever is at the path now. A path that
// cannot be queried for another reason keeps the current file.
void FileRotator::dropIfMoved() {
  if (current_ < 0) return;
  struct stat st {};
  if (::stat(basePath_.c_str(), &st) != 0) {
    if (errno != ENOENT) return;
  } else if (st.st_dev == dev_ && st.st_ino == ino_) {
    return;
  }
  ::close(current_);
  current_ = -1;
}

bool FileRotator::shouldRotate() const { return size_ > maxSize_ || now_() - startTime_ > maxAge_; }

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

// Writes the bytes in full or, when the file takes only part of them (a full
// disk, a file size limit), cuts the file back to where they began, so a
// later line is never glued onto a torn one.
Status FileRotator::writeWhole(std::string_view bytes) {
  std::size_t done = 0;
  const int err = WriteAll(current_, bytes, &done);
  if (err == 0) return {};
  Error failed = PathError("write", basePath_, err);
  if (done == 0) return failed;
  // In append mode the offset is the end of what this call wrote.
  const off_t end = ::lseek(current_, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(current_, end - static_cast<off_t>(done)) != 0) {
    return Error(failed.text() + "; a partial line of " + std::to_string(done) +
                 " bytes stays in the file: " + ErrnoText(errno));
  }
  return failed;
}

Status FileRotator::Write(std::string_view bytes) {
  dropIfMoved();
  if (Status st = setupCurrent(); !st) return st;
  if (shouldRotate()) {
    if (Status st = rotate(); !st) return st;
  }
  if (Status st = writeWhole(bytes); !st) return st;
  size_ += static_cast<int64_t>(bytes.size());
  return {};
}

Status FileRotator::Close() {
  if (current_ < 0) return {};
  const int fd = current_;
  current_ = -1;
  if (::close(fd) != 0) return PathError("close", basePath_, errno);
  return {};
}

Status FileRotator::Reopen() { return Close(); }

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge,
                                            FileRotator::Clock now) {
  const std::string dir = DirName(basePath);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) MakeDirs(dir);
  return std::make_shared<FileRotator>(std::move(basePath), maxSize, maxAge, std::move(now));
}

}  // namespace korvane::logging
