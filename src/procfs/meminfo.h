// The /proc/meminfo reader. Knows 49 keys; every other key must still be a
// well-formed line but is otherwise ignored. Pure functions over bytes, safe
// from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "procfs/fs.h"

namespace korvane::procfs {

// The known keys, colon included.
inline constexpr std::array<std::string_view, 49> kMeminfoKeys = {
    "Active(anon):",
    "Active(file):",
    "Active:",
    "AnonHugePages:",
    "AnonPages:",
    "Bounce:",
    "Buffers:",
    "Cached:",
    "CmaFree:",
    "CmaTotal:",
    "CommitLimit:",
    "Committed_AS:",
    "DirectMap1G:",
    "DirectMap2M:",
    "DirectMap4k:",
    "Dirty:",
    "HardwareCorrupted:",
    "HugePages_Free:",
    "HugePages_Rsvd:",
    "HugePages_Surp:",
    "HugePages_Total:",
    "Hugepagesize:",
    "Inactive(anon):",
    "Inactive(file):",
    "Inactive:",
    "KernelStack:",
    "Mapped:",
    "MemAvailable:",
    "MemFree:",
    "MemTotal:",
    "Mlocked:",
    "NFS_Unstable:",
    "PageTables:",
    "Percpu:",
    "SReclaimable:",
    "SUnreclaim:",
    "Shmem:",
    "ShmemHugePages:",
    "ShmemPmdMapped:",
    "Slab:",
    "SwapCached:",
    "SwapFree:",
    "SwapTotal:",
    "Unevictable:",
    "VmallocChunk:",
    "VmallocTotal:",
    "VmallocUsed:",
    "Writeback:",
    "WritebackTmp:",
};

// Index of a key in kMeminfoKeys, or -1.
int MeminfoKeyIndex(std::string_view key);

// Per known key: the number as written, and the same quantity in bytes (the
// number times 1024 when the line carries "kB"). Absent when the key did not
// occur.
struct Meminfo {
  std::array<std::optional<uint64_t>, kMeminfoKeys.size()> number;
  std::array<std::optional<uint64_t>, kMeminfoKeys.size()> bytes;
};

// Parses the content of /proc/meminfo. A line longer than 64 KiB ends the
// parse silently with what was read before it. Errors begin with
// "Error Parsing File".
Result<Meminfo> ParseMeminfo(std::string_view data);
// Reads <proc>/meminfo (at most 1 MiB) and parses it; open and read errors
// are returned unchanged.
Result<Meminfo> ReadMeminfo(const FS& proc);

}  // namespace korvane::procfs
