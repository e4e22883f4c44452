// The fields of a process's stat file (/proc/<pid>/stat) that describe its
// use of the host: CPU time, memory, threads and start. A pure parser over
// bytes, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace korvane::procfs {

struct ProcessStat {
  uint64_t utime = 0;      // clock ticks in user mode
  uint64_t stime = 0;      // clock ticks in kernel mode
  uint64_t threads = 0;    // num_threads
  uint64_t starttime = 0;  // clock ticks from boot to the start
  uint64_t vsize = 0;      // bytes of virtual memory
  uint64_t rss = 0;        // resident pages
  friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};

// "1234 (korvane) S 1 1234 ... utime stime ... num_threads 0 starttime vsize
// rss ...". The command name may hold blanks and parentheses, so the fields
// are counted from its last closing parenthesis. Errors name the field:
//   /proc/self/stat: no closing parenthesis after the command name
//   /proc/self/stat: too few fields (12)
//   /proc/self/stat: utime: parsing "x": invalid syntax
Result<ProcessStat> ParseProcessStat(std::string_view data,
                                     std::string_view path = "/proc/self/stat");

}  // namespace korvane::procfs
