// The CPU directories of /sys: the entries cpu0, cpu1, ... of
// <sys>/devices/system/cpu (a name "cpu" followed by a digit and anything
// after it). Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "procfs/fs.h"

namespace korvane::procfs {

// Full paths of the CPU directories under the /sys mount point, sorted
// by name in byte order (cpu10 before cpu2). A missing or unreadable
// directory gives an empty listing.
std::vector<std::string> ListCPUDirs(const FS& sys);

// The CPU number text of a CPU directory: its last path element without the
// leading "cpu" ("/sys/devices/system/cpu/cpu12" gives "12").
std::string_view CPUNumberText(std::string_view cpu_dir);

}  // namespace korvane::procfs
