/*
 * Grows and cuts a path held in an inline array until it outgrows it, then on the heap for good.
 */
#include "base/path_buf.h"

#include <algorithm>

namespace korvane {

PathBuf& PathBuf::Append(std::string_view part) {
  // Strictly less keeps room for the NUL: 255 bytes fit, 256 spill.
  if (!spilled_ && size_ + part.size() < kInline) {
    std::memcpy(inline_ + size_, part.data(), part.size());
    size_ += part.size();
    inline_[size_] = '\0';
    return *this;
  }
  if (!spilled_) {
    heap_.assign(inline_, size_);
    spilled_ = true;
  }
  heap_.append(part);
  size_ = heap_.size();
  return *this;
}

PathBuf& PathBuf::Truncate(std::size_t size) {
  size_ = std::min(size, size_);
  if (spilled_) {
    heap_.resize(size_);
  } else {
    inline_[size_] = '\0';
  }
  return *this;
}

}  // namespace korvane
