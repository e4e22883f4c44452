#include "base/fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/syserror.h"

namespace korvane {

int OpenReadOnly(const char* path, int flags) {
  return RetryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | flags); });
}

Result<int> OpenForReading(const std::string& path, int flags) {
  const int fd = OpenReadOnly(path.c_str(), flags);
  if (fd < 0) return PathError("open", path, errno);
  return fd;
}

ssize_t ReadSome(int fd, char* p, std::size_t n, ReadFrom from, std::size_t offset) {
  return RetryOnEintr([&] {
    return from == ReadFrom::Offset ? ::pread(fd, p, n, static_cast<off_t>(offset))
                                    : ::read(fd, p, n);
  });
}

int ReadToEnd(int fd, std::string& out, std::size_t limit, ReadFrom from, std::size_t whole_below) {
  // /proc files report a size of 0, so read in steps until the end. The
  // steps go through a buffer on the stack and are appended: growing `out`
  // with resize would zero room for every file first, while most of these
  // files hold a few bytes and the read that finds the end none.
  char buf[16 * 1024];
  const std::size_t start = out.size();
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ReadSome(fd, buf, std::min(sizeof buf, limit - got), from, got);
    if (n < 0) return -1;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    got = out.size() - start;
    if (got < whole_below) break;
  }
  return 0;
}

Status ReadWholeFile(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  auto fd = OpenForReading(path);
  if (!fd) return std::move(fd).error();
  const int rc = ReadToEnd(*fd, out, limit, ReadFrom::Position);
  const int err = errno;
  ::close(*fd);
  if (rc == 0) return {};
  out.clear();
  return PathError("read", path, err);
}

int WriteAll(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) {
      // A file that takes nothing without saying why is full.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return err;
}

Status WriteStderr(std::string_view bytes) {
  if (const int err = WriteAll(STDERR_FILENO, bytes)) {
    return PathError("write", "standard error", err);
  }
  return {};
}

namespace {

// Calls on_entry with the name of each entry of an open directory, read from
// its start, "." and ".." left out. 0, or -1 with errno set.
template <typename OnEntry>
int ForEachEntry(int fd, OnEntry on_entry) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return -1;
  alignas(dirent64) char buf[16 * 1024];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::getdents64(fd, buf, sizeof buf); });
    if (n < 0) return -1;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") on_entry(name);
      at += e->d_reclen;
    }
  }
}

}  // namespace

int ListOpenDirectory(int fd, std::vector<std::string>& names) {
  return ForEachEntry(fd, [&](std::string_view name) { names.emplace_back(name); });
}

int CountOpenDirectory(int fd, std::size_t& count) {
  count = 0;
  return ForEachEntry(fd, [&](std::string_view) { ++count; });
}

Status ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  auto fd = OpenForReading(dir, O_DIRECTORY);
  if (!fd) return std::move(fd).error();
  const int rc = ListOpenDirectory(*fd, names);
  const int err = errno;
  ::close(*fd);
  if (rc == 0) return {};
  names.clear();
  return PathError("read", dir, err);
}

}  // namespace korvane
