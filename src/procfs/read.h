// Reading kernel files: bounded whole-file reads, a line scanner over bytes
// or an open file, and field splitting. Errors carry the texts the collectors
// log ("open /proc/stat: no such file or directory"). A LineScanner serves
// one reader at a time; the free functions are safe from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_buf.h"
#include "base/result.h"
#include "procfs/kept.h"

namespace korvane::procfs {

// A whole-file read stops after this many bytes.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;
// The longest line a line-by-line read accepts, without its line feed.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The fixed error at the front of every parse error of the /proc reader
// (exact text, do not reword).
inline constexpr std::string_view kErrParsing = "Error Parsing File";

// An open file, closed when the object goes. A kernel file may be a kept
// descriptor (procfs/kept.h), re-read from offset 0 and handed back to the
// table when the object goes, or the bytes the gather's batch read of it
// (procfs/batch.h), with no descriptor at all.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The whole content, when the gather's batch read it; none otherwise.
  const std::optional<std::string_view>& batched() const { return batched_; }

  // Reads the next bytes; 0 at the end. When the first read of a kept
  // descriptor fails (a CPU or node that went away gives ENODEV), the
  // descriptor is forgotten and the path opened and read afresh once, and
  // what fails then reads as a failed open ("open <path>: ...") does.
  Result<std::size_t> Read(char* p, std::size_t n);

 private:
  friend Result<File> OpenFile(std::string path, int* err_no);
  int fd_ = -1;
  std::string path_;
  KeptLease kept_;
  std::optional<std::string_view> batched_;
  std::size_t offset_ = 0;
};

// Opens a file for reading; the error reads "open <path>: <reason>". When
// err_no is given it receives the system's error number on failure.
Result<File> OpenFile(std::string path, int* err_no = nullptr);

// How a read of a whole file failed, as the error number of the open or
// read that failed, without the text an Error carries: for probes of files
// that are often absent (a CPU without frequency scaling), whose callers
// mostly drop the text and make it only when they report it.
struct ReadFault {
  bool failed = false;
  bool at_open = false;  // the open failed; the read otherwise
  int err_no = 0;

  // "open <path>: <reason>" or "read <path>: <reason>".
  Error ToError(std::string_view path) const;
};

// Reads the file to its end, but never more than limit bytes, into out
// (replacing its content; its capacity is reused; empty after a failure).
// Allocates nothing beyond the growth of out.
ReadFault ProbeFileInto(PathView path, std::string& out, std::size_t limit = kMaxFileBytes);

// Looks for a folder as stat(2) does: 0 when the path is there, else the
// error number (ENOENT: absent). A folder on proc or sysfs is kept at its
// first look, and a kept one answers without a system call: a host of
// hundreds of CPUs looks for a few folders of each at every scrape.
int LookForFolder(PathView dir);
// Whether the folder is certainly absent (ENOENT), so that the files in it
// need not be probed one by one. Any other failure leaves them to be probed
// and to report their own errors, as without this check.
inline bool FolderAbsent(PathView dir) { return LookForFolder(dir) == ENOENT; }

// As ProbeFileInto, with the failure as text. Errors: "open <path>: ..." and
// "read <path>: ...". err_no, when given, receives the error number.
Status ReadFileInto(PathView path, std::string& out, std::size_t limit = kMaxFileBytes,
                    int* err_no = nullptr);
Result<std::string> ReadFile(PathView path, std::size_t limit = kMaxFileBytes,
                             int* err_no = nullptr);

// Splits text into lines: a line ends at a line feed, a carriage return
// before it is dropped, and a last line without a line feed still counts
// (an empty text has no lines). A line longer than max_line ends the scan
// with an error, as does a failed read. Works over bytes in memory (which
// must outlive the scanner) or over an open file, which it reads in steps
// into a buffer of at most max_line + 1 bytes; the lines it returns stay valid
// until the next call of Next.
class LineScanner {
 public:
  explicit LineScanner(std::string_view data, std::size_t max_line = kMaxLineBytes);
  explicit LineScanner(File& file, std::size_t max_line = kMaxLineBytes);
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // The next line, or false at the end of the input or on an error. Inline:
  // it runs once per line of every file of every scrape.
  bool Next(std::string_view& line) {
    if (start_ < end_ && !error_) {
      const char* base = data_;
      if (const void* nl = std::memchr(base + start_, '\n', end_ - start_)) {
        const auto stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        std::size_t len = stop - start_;
        if (len <= max_line_) {
          if (len > 0 && base[start_ + len - 1] == '\r') --len;
          line = std::string_view(base + start_, len);
          start_ = stop + 1;
          return true;
        }
      }
    }
    return NextSlow(line);
  }
  // Set when the scan ended on an error rather than at the end of the input.
  const std::optional<Error>& error() const { return error_; }

 private:
  bool Fill();
  bool NextSlow(std::string_view& line);

  File* file_ = nullptr;
  std::string buf_;  // file mode only
  const char* data_ = nullptr;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t max_line_;
  bool eof_ = false;
  std::optional<Error> error_;
};

// The line-too-long error (exact text, do not reword).
Error LineTooLongError(std::size_t max_line);

// The error of a line a parser refuses: `<file> line "<line>": <reason>`.
Error BadLineError(std::string_view file, std::string_view line, std::string_view reason);

// White space between fields: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) {
  constexpr uint64_t kMask = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\v') |
                             (1ull << '\f') | (1ull << '\r');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kMask >> u) & 1);
}

// Walks the fields of a line (runs of white space separate them) without
// allocating.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // Inline: it runs once per field of every file of every scrape.
  bool Next(std::string_view& field) {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
    if (p_ == end_) return false;
    const char* start = p_;
    while (p_ != end_ && !IsSpace(*p_)) ++p_;
    field = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }
  // What is left after the fields taken so far.
  std::string_view rest() const {
    return std::string_view(p_, static_cast<std::size_t>(end_ - p_));
  }

 private:
  const char* p_;
  const char* end_;
};

// The names of a directory's entries without "." and "..", in the order the
// file system gives them, into names (replacing its content). Errors: "open
// <dir>: ..." and "read <dir>: ..."; err_no, when given, receives the error
// number.
Status ListDir(PathView dir, std::vector<std::string>& names, int* err_no = nullptr);
// The number of entries ListDir would give, without their names; a kept
// directory (such as /proc/self/fd) costs no open. Errors as ListDir's.
Result<std::size_t> CountDirEntries(PathView dir);

// Puts the fields of line into out, reusing its capacity; returns their count.
std::size_t SplitFields(std::string_view line, std::vector<std::string_view>& out);

// Text with white space removed at both ends.
std::string_view TrimSpace(std::string_view text);

// A file holding one unsigned decimal number with white space around it, as
// most single-value /sys files do ("100\n"). Fails with the read error or
// the number parser's error; err_no, when given, receives the error number
// of a failed open or read.
Result<uint64_t> ReadUintFile(PathView path, int* err_no = nullptr);

}  // namespace korvane::procfs
