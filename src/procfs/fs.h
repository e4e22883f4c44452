// Handles on the kernel's file systems. A collector takes its mount points
// as FS values made once, at construction, from the Roots it is given (the
// real /proc and /sys unless a test points them at a fixture tree), and
// builds every path below them with Path. An FS is an immutable value, safe
// to share between threads.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

// Where the kernel's file systems are mounted, and where the host's root is
// reached (the file-system statistics ask statfs there).
struct Roots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string rootfs = "/";
};

// A real proc file system reports this type number.
inline constexpr long kProcSuperMagic = 0x9fa0;

class FS {
 public:
  const std::string& mount_point() const { return mount_point_; }
  // Whether the mount point is a real proc file system (only known for
  // handles opened with NewProcFS).
  bool is_real() const { return real_; }
  // The mount point joined with a relative path ("stat" -> "/proc/stat").
  std::string Path(std::string_view rel) const;

 private:
  friend Result<FS> NewFS(std::string mount_point);
  friend Result<FS> NewProcFS(std::string mount_point);
  // Names a mount point without looking at it, for a collector that may not
  // fail at construction: each later read reports a missing tree as its own
  // error.
  FS UncheckedFS(std::string mount_point);
  friend FS UncheckedFS(std::string mount_point);
  std::string mount_point_;
  bool real_ = false;
};

// Opens a mount point: it must exist and be a directory. Errors:
// "could not read %q: %w" and "mount point %q is not a directory".
Result<FS> NewFS(std::string mount_point);
// As NewFS, and queries the file-system type too; a failed query is a
// failure to open.
Result<FS> NewProcFS(std::string mount_point);
// Names a mount point without looking at it, for a collector that may not
// fail at construction: each later read reports a missing tree as its own
// error.
FS UncheckedFS(std::string mount_point);

}  // namespace korvane::procfs
