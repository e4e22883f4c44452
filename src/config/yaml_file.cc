/*
 * Reads configuration text with a size limit, trims the heap after large files and recognises YAML
 * 1.1 truth words. ReadConfigFile adds opening and closing around ReadConfigText, which works on a
 * descriptor that stays the caller's to close.
 */
#include "config/yaml_file.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/syserror.h"

namespace korvane::config {
namespace {

// Reading a file of more than this (a normal one is a few hundred bytes)
// leaves megabytes of the YAML reader's freed heap behind.
constexpr std::size_t kTrimAfterBytes = 64 << 10;

constexpr std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                      "True", "TRUE", "on",  "On",  "ON"};
constexpr std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                       "False", "FALSE", "off", "Off", "OFF"};

// The comparison is exact, so a mixed spelling such as "yEs" is in neither list and stays text.
bool OneOf(std::string_view s, const auto& list) {
  for (std::string_view item : list) {
    if (s == item) return true;
  }
  return false;
}

}  // namespace

Result<std::string> ReadConfigText(int fd, const std::string& path) {
  std::string data;
  // Asking for one byte more than the cap tells a file of exactly 1048576 bytes, which is
  // accepted, from a longer one, without asking for its size first.
  if (ReadToEnd(fd, data, kMaxConfigBytes + 1, ReadFrom::Position) != 0) {
    return PathError("read", path, errno);
  }
  if (data.size() > kMaxConfigBytes) {
    return Error("read " + path + ": file larger than " + std::to_string(kMaxConfigBytes) +
                 " bytes");
  }
  return data;
}

Result<std::string> ReadConfigFile(const std::string& path) {
  auto fd = OpenForReading(path);
  if (!fd) return fd.error();
  auto data = ReadConfigText(*fd, path);
  ::close(*fd);
  return data;
}

void GiveBackReaderMemory(std::size_t text_bytes) {
#if defined(__GLIBC__)
  // Trimming walks the heap, so a text of up to 65536 bytes is not worth it.
  if (text_bytes > kTrimAfterBytes) malloc_trim(0);
#else
  (void)text_bytes;
#endif
}

std::optional<bool> PlainBool(std::string_view text) {
  if (OneOf(text, kTrue)) return true;
  if (OneOf(text, kFalse)) return false;
  return std::nullopt;
}

}  // namespace korvane::config
