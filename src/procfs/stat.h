// The /proc/stat reader, shared by the CPU time and kernel statistics
// collectors. One pass over at most 1 MiB; any malformed recognised line
// fails the whole read. Pure functions over bytes, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "procfs/fs.h"

namespace korvane::procfs {

// Seconds one CPU spent in each mode, in the column order of the file.
struct CPUStat {
  double User = 0, Nice = 0, System = 0, Idle = 0, Iowait = 0, IRQ = 0, SoftIRQ = 0, Steal = 0,
         Guest = 0, GuestNice = 0;
  friend bool operator==(const CPUStat&, const CPUStat&) = default;
};

struct CPUEntry {
  int64_t cpu;
  CPUStat stat;
};

// Softirq counts per vector, in the order of the "softirq" line.
inline constexpr std::array<std::string_view, 10> kSoftIRQVectors = {
    "hi",           "timer",   "net_tx", "net_rx",  "block",
    "block_iopoll", "tasklet", "sched",  "hrtimer", "rcu"};

struct Stat {
  uint64_t BootTime = 0;
  std::vector<CPUEntry> CPU;  // per-CPU times, sorted by CPU number, one entry per number
  uint64_t IRQTotal = 0;
  std::vector<uint64_t> IRQ;  // per-interrupt counts
  uint64_t ContextSwitches = 0;
  uint64_t ProcessCreated = 0;
  uint64_t ProcessesRunning = 0;
  uint64_t ProcessesBlocked = 0;
  uint64_t SoftIRQTotal = 0;
  std::array<uint64_t, 10> SoftIRQ{};  // in kSoftIRQVectors order
};

// Parses the content of /proc/stat; path names the file in the error of a
// failed line split. Every error begins with "Error Parsing File".
Result<Stat> ParseStat(std::string_view data, std::string_view path = "/proc/stat");
// Reads <proc>/stat (at most 1 MiB) and parses it. Open and read errors are
// returned unchanged.
Result<Stat> ReadStat(const FS& proc);

// One read of /proc/stat serves the two collectors that need it in a gather.
// The CPU time collector, enrolled first, leaves what it read here; the
// kernel statistics collector takes it instead of reading the file again,
// or reads the file itself when nothing is left. What is left always comes
// from a read made after the taking gather began: the first collector
// clears the slot when its own read fails, and every taker empties it.
class StatHandOff {
 public:
  void Leave(Stat stat) {
    MutexLock lock(mu_);
    stat_ = std::move(stat);
  }
  void Clear() {
    MutexLock lock(mu_);
    stat_.reset();
  }
  std::optional<Stat> Take() {
    MutexLock lock(mu_);
    std::optional<Stat> out = std::move(stat_);
    stat_.reset();
    return out;
  }

 private:
  Mutex mu_;
  std::optional<Stat> stat_ GUARDED_BY(mu_);
};

}  // namespace korvane::procfs
