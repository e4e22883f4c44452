#include "procfs/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "procfs/number.h"

namespace korvane::procfs {

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// open(2) for reading that retries on EINTR; -1 with errno set on failure.
int OpenReadOnly(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<File> OpenFile(std::string path, int* err_no) {
  const int fd = OpenReadOnly(path.c_str());
  if (fd < 0) {
    const int e = errno;
    if (err_no) *err_no = e;
    return PathError("open", path, e);
  }
  File f;
  f.fd_ = fd;
  f.path_ = std::move(path);
  return f;
}

namespace {

// read(2) that retries on EINTR; returns -1 with errno set on failure.
ssize_t ReadSome(int fd, char* p, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, p, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

Status ReadFileInto(const std::string& path, std::string& out, std::size_t limit, int* err_no) {
  out.clear();
  // The descriptor alone: a File would keep a copy of the path, one more
  // allocation for every file a scrape reads.
  const int fd = OpenReadOnly(path.c_str());
  if (fd < 0) {
    const int e = errno;
    if (err_no) *err_no = e;
    return PathError("open", path, e);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // /proc files report a size of 0, so read in steps until the end. The
  // steps go through a buffer on the stack and are appended: growing `out`
  // with resize would zero room for every file first, while most of these
  // files hold a few bytes and the read that finds the end none.
  char buf[16 * 1024];
  while (out.size() < limit) {
    const ssize_t n = ReadSome(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      const int e = errno;
      if (err_no) *err_no = e;
      out.clear();
      return PathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, std::size_t limit, int* err_no) {
  std::string out;
  auto st = ReadFileInto(path, out, limit, err_no);
  if (!st) return std::move(st).error();
  return out;
}

Error LineTooLongError(std::size_t max_line) {
  return Error("line longer than " + std::to_string(max_line) + " bytes");
}

LineScanner::LineScanner(std::string_view data, std::size_t max_line)
    : data_(data.data()), end_(data.size()), max_line_(max_line), eof_(true) {}

LineScanner::LineScanner(const File& file, std::size_t max_line) : file_(&file), max_line_(max_line) {}

bool LineScanner::Fill() {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) {
    // The buffer holds a line and its line feed at most.
    if (buf_.size() >= max_line_ + 1) {
      error_ = LineTooLongError(max_line_);
      return false;
    }
    buf_.resize(std::min(max_line_ + 1, std::max<std::size_t>(4096, buf_.size() * 2)));
  }
  const ssize_t n = ReadSome(file_->fd(), buf_.data() + end_, buf_.size() - end_);
  if (n < 0) {
    error_ = PathError("read", file_->path(), errno);
    return false;
  }
  if (n == 0) {
    eof_ = true;
  } else {
    end_ += static_cast<std::size_t>(n);
  }
  data_ = buf_.data();
  return true;
}

bool LineScanner::NextSlow(std::string_view& line) {
  if (error_) return false;
  for (;;) {
    const char* base = data_;
    if (start_ < end_) {
      const void* nl = std::memchr(base + start_, '\n', end_ - start_);
      if (nl != nullptr || eof_) {
        const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : end_;
        std::size_t len = stop - start_;
        if (len > max_line_) {
          error_ = LineTooLongError(max_line_);
          return false;
        }
        if (len > 0 && base[start_ + len - 1] == '\r') --len;
        line = std::string_view(base + start_, len);
        start_ = nl ? stop + 1 : end_;
        return true;
      }
    } else if (eof_) {
      return false;
    }
    if (!Fill()) return false;
  }
}

std::size_t SplitFields(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  FieldScanner fs(line);
  std::string_view f;
  while (fs.Next(f)) out.push_back(f);
  return out.size();
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

Result<uint64_t> ReadUintFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::move(text).error();
  return ParseUint(TrimSpace(*text));
}

}  // namespace korvane::procfs
