#include "procfs/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fd.h"
#include "base/number.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "procfs/batch.h"

namespace korvane::procfs {

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      kept_(std::move(other.kept_)),
      batched_(other.batched_),
      offset_(other.offset_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0 && !kept_) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    kept_ = std::move(other.kept_);
    batched_ = other.batched_;
    offset_ = other.offset_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0 && !kept_) ::close(fd_);
}

namespace {

// A kept descriptor is read by position, so its content is made afresh from
// offset 0 whatever the last reader left; a fresh one by read(2), which also
// serves pipes and other files that have no position.
ReadFrom ReadFromFor(const KeptLease& lease) {
  return lease ? ReadFrom::Offset : ReadFrom::Position;
}

// The bytes of path the gather's batch read, when it read them.
std::optional<std::string_view> Batched(std::string_view path) {
  const ReadBatch* batch = ReadBatch::Current();
  return batch != nullptr ? batch->Find(path) : std::nullopt;
}

// A whole read of a kept file sizes the next batch's buffer for it and
// puts it in that batch.
void NoteWholeRead(const KeptLease& lease, std::size_t length) {
  if (!lease) return;
  lease.NoteLength(length);
  lease.NoteRead();
}

}  // namespace

Result<File> OpenFile(std::string path, int* err_no) {
  File f;
  if ((f.batched_ = Batched(path))) {
    f.path_ = std::move(path);
    return f;
  }
  if (KeptLease lease = KeptFiles::Get().Acquire(path)) {
    f.fd_ = lease.fd();
    f.kept_ = std::move(lease);
    f.path_ = std::move(path);
    return f;
  }
  const int fd = OpenReadOnly(path.c_str());
  if (fd < 0) {
    const int e = errno;
    if (err_no) *err_no = e;
    return PathError("open", path, e);
  }
  f.fd_ = fd;
  f.kept_ = KeptFiles::Get().Offer(path, fd);
  f.path_ = std::move(path);
  return f;
}

Result<std::size_t> File::Read(char* p, std::size_t n) {
  if (batched_) {
    const std::size_t got = std::min(n, batched_->size() - offset_);
    std::memcpy(p, batched_->data() + offset_, got);
    offset_ += got;
    return got;
  }
  ssize_t got = ReadSome(fd_, p, n, ReadFromFor(kept_), offset_);
  if (got < 0 && kept_ && offset_ == 0) {
    kept_.Drop();
    fd_ = -1;
    auto fresh = OpenFile(path_);
    if (!fresh) return std::move(fresh).error();
    *this = std::move(*fresh);
    got = ReadSome(fd_, p, n, ReadFromFor(kept_), offset_);
  }
  if (got < 0) return PathError("read", path_, errno);
  if (got == 0) NoteWholeRead(kept_, offset_);
  offset_ += static_cast<std::size_t>(got);
  return static_cast<std::size_t>(got);
}

namespace {

// A kept sysfs attribute is whole after a read shorter than a page; the
// read that would find its end is spared.
std::size_t WholeBelow(const KeptLease& lease) {
  return lease && lease.ShortReadIsWhole() ? 4096 : 0;
}

}  // namespace

Error ReadFault::ToError(std::string_view path) const {
  return PathError(at_open ? "open" : "read", path, err_no);
}

ReadFault ProbeFileInto(PathView path, std::string& out, std::size_t limit) {
  out.clear();
  if (const std::optional<std::string_view> text = Batched(path)) {
    out.assign(text->substr(0, limit));
    return {};
  }
  if (KeptLease lease = KeptFiles::Get().Acquire(path)) {
    if (ReadToEnd(lease.fd(), out, limit, ReadFrom::Offset, WholeBelow(lease)) == 0) {
      if (out.size() < limit) NoteWholeRead(lease, out.size());
      return {};
    }
    // Gone with its CPU or node, or otherwise broken: try the path once.
    lease.Drop();
    out.clear();
  }
  // The descriptor alone: a File would keep a copy of the path, one more
  // allocation for every file a scrape reads.
  const int fd = OpenReadOnly(path.c_str());
  if (fd < 0) return {.failed = true, .at_open = true, .err_no = errno};
  KeptLease lease = KeptFiles::Get().Offer(path, fd);
  const int rc = ReadToEnd(fd, out, limit, ReadFromFor(lease), WholeBelow(lease));
  const int e = errno;
  if (rc != 0) {
    if (lease) {
      lease.Drop();
    } else {
      ::close(fd);
    }
    out.clear();
    return {.failed = true, .at_open = false, .err_no = e};
  }
  if (lease) {
    if (out.size() < limit) NoteWholeRead(lease, out.size());
  } else {
    ::close(fd);
  }
  return {};
}

int LookForFolder(PathView dir) {
  KeptFiles& kept = KeptFiles::Get();
  if (kept.Acquire(dir)) return 0;
  if (kept.MayKeep(dir)) {
    const int fd = OpenReadOnly(dir.c_str(), O_DIRECTORY);
    if (fd >= 0) {
      if (!kept.Offer(dir, fd)) ::close(fd);
      return 0;
    }
    if (errno == ENOENT) return ENOENT;
    // Not a folder, or one that cannot be read: stat says which, as it
    // would have without the open.
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 ? 0 : errno;
}

Status ReadFileInto(PathView path, std::string& out, std::size_t limit, int* err_no) {
  const ReadFault fault = ProbeFileInto(path, out, limit);
  if (!fault.failed) return {};
  if (err_no) *err_no = fault.err_no;
  return fault.ToError(path);
}

Result<std::string> ReadFile(PathView path, std::size_t limit, int* err_no) {
  std::string out;
  auto st = ReadFileInto(path, out, limit, err_no);
  if (!st) return std::move(st).error();
  return out;
}

namespace {

// Reads a directory through its kept descriptor when there is one, else
// opens it (and offers it to be kept); read(fd) gives 0, or -1 with errno.
// err_no, when given, receives the error number of a failure.
template <typename Read>
Status ReadDirectory(PathView dir, Read read, int* err_no) {
  if (KeptLease lease = KeptFiles::Get().Acquire(dir)) {
    if (read(lease.fd()) == 0) return {};
    lease.Drop();
  }
  const int fd = OpenReadOnly(dir.c_str(), O_DIRECTORY);
  if (fd < 0) {
    const int e = errno;
    if (err_no) *err_no = e;
    return PathError("open", dir, e);
  }
  KeptLease lease = KeptFiles::Get().Offer(dir, fd);
  const int rc = read(fd);
  const int e = errno;
  if (lease) {
    if (rc != 0) lease.Drop();
  } else {
    ::close(fd);
  }
  if (rc != 0) {
    if (err_no) *err_no = e;
    return PathError("read", dir, e);
  }
  return {};
}

}  // namespace

Status ListDir(PathView dir, std::vector<std::string>& names, int* err_no) {
  Status st = ReadDirectory(
      dir,
      [&](int fd) {
        names.clear();
        return ListOpenDirectory(fd, names);
      },
      err_no);
  if (!st) names.clear();
  return st;
}

Result<std::size_t> CountDirEntries(PathView dir) {
  std::size_t count = 0;
  if (Status st = ReadDirectory(
          dir, [&](int fd) { return CountOpenDirectory(fd, count); }, nullptr);
      !st)
    return std::move(st).error();
  return count;
}

Error LineTooLongError(std::size_t max_line) {
  return Error("line longer than " + std::to_string(max_line) + " bytes");
}

Error BadLineError(std::string_view file, std::string_view line, std::string_view reason) {
  return Error(std::string(file) + " line " + Quote(line) + ": " + std::string(reason));
}

LineScanner::LineScanner(std::string_view data, std::size_t max_line)
    : data_(data.data()), end_(data.size()), max_line_(max_line), eof_(true) {}

LineScanner::LineScanner(File& file, std::size_t max_line) : file_(&file), max_line_(max_line) {
  // Bytes the batch read whole are scanned where they lie.
  if (file.batched()) {
    data_ = file.batched()->data();
    end_ = file.batched()->size();
    eof_ = true;
  }
}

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
  auto n = file_->Read(buf_.data() + end_, buf_.size() - end_);
  if (!n) {
    error_ = std::move(n).error();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
  } else {
    end_ += *n;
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
        const std::size_t stop =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : end_;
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

Result<uint64_t> ReadUintFile(PathView path, int* err_no) {
  // A number and its line feed fit in the string's own room: no allocation.
  std::string text;
  if (Status st = ReadFileInto(path, text, kMaxFileBytes, err_no); !st)
    return std::move(st).error();
  return ParseUint(TrimSpace(text));
}

}  // namespace korvane::procfs
