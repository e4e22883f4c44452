// The CPU directories of /sys: the entries cpu0, cpu1, ... of
// <sys>/devices/system/cpu (a name "cpu" followed by a digit and anything
// after it). Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_buf.h"
#include "procfs/fs.h"

namespace korvane::procfs {

// The folder that holds the CPU directories and their names. Held apart, the
// names fit in a string's own room: a listing of hundreds of CPUs costs a
// few allocations rather than one path each.
struct CPUDirs {
  std::string parent;              // <sys>/devices/system/cpu
  std::vector<std::string> names;  // cpu0, cpu1, cpu10, cpu2: byte order

  std::size_t size() const { return names.size(); }
  bool empty() const { return names.empty(); }
  // Sets path to the full path of the i-th directory.
  PathBuf& Path(std::size_t i, PathBuf& path) const {
    return path.Truncate(0).Append(parent).Join(names[i]);
  }
};

// The CPU directories under the /sys mount point, sorted by name in byte
// order (cpu10 before cpu2). A missing or unreadable directory gives an
// empty listing.
CPUDirs ListCPUDirs(const FS& sys);

// The CPU number text of a CPU directory: its last path element without the
// leading "cpu" ("/sys/devices/system/cpu/cpu12" and "cpu12" give "12").
std::string_view CPUNumberText(std::string_view cpu_dir);

}  // namespace korvane::procfs
