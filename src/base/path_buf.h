// Building file paths without the heap. A scrape reads thousands of files
// whose paths differ from their directory's by a last element or two
// ("<cpu>/topology/core_id"); a PathBuf holds such a path in an array of its
// own, reused from file to file, and spills to the heap only for a path
// longer than that array. PathView names a path that ends in a NUL, so a
// read can hand it to open(2) without copying it. A PathBuf belongs to one
// thread at a time; it is meant to live on the stack of the call that reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace korvane {

// A path followed by a NUL, borrowed: the text it views must outlive it.
class PathView {
 public:
  PathView(const char* path) : text_(path) {}
  PathView(const std::string& path) : text_(path) {}

  const char* c_str() const { return text_.data(); }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }

 private:
  friend class PathBuf;
  struct Terminated {};
  PathView(std::string_view text, Terminated) : text_(text) {}
  std::string_view text_;
};

class PathBuf {
 public:
  PathBuf() = default;
  explicit PathBuf(std::string_view head) { Append(head); }
  PathBuf(const PathBuf&) = delete;
  PathBuf& operator=(const PathBuf&) = delete;

  PathBuf& Append(std::string_view part);
  // Appends "/" and name.
  PathBuf& Join(std::string_view name) { return Append("/").Append(name); }
  // Cuts the path back to its first size bytes (no more than it holds), so
  // that one directory's prefix serves each of its files in turn.
  PathBuf& Truncate(std::size_t size);

  std::size_t size() const { return size_; }
  const char* c_str() const { return data(); }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }
  operator PathView() const { return PathView(view(), PathView::Terminated{}); }

 private:
  static constexpr std::size_t kInline = 256;
  const char* data() const { return spilled_ ? heap_.data() : inline_; }

  std::size_t size_ = 0;
  bool spilled_ = false;
  char inline_[kInline] = {};
  std::string heap_;
};

}  // namespace korvane
