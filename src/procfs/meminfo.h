// The /proc/meminfo reader. Knows the keys of kMeminfoFields; every other
// key must still be a well-formed line but is otherwise ignored. Pure functions over bytes, safe
// from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "procfs/fs.h"

namespace korvane::procfs {

// A known key, colon included; the name its value is reported under (the
// last part of the metric name); and whether that value is the quantity in
// bytes or the number as written (the huge-page counts carry no unit).
struct MeminfoField {
  std::string_view key;
  std::string_view name;
  bool bytes;
};

// Every key the reader knows, in the order the values are reported.
inline constexpr MeminfoField kMeminfoFields[] = {
    {"Active:", "Active_bytes", true},
    {"Active(anon):", "Active_anon_bytes", true},
    {"Active(file):", "Active_file_bytes", true},
    {"AnonHugePages:", "AnonHugePages_bytes", true},
    {"AnonPages:", "AnonPages_bytes", true},
    {"Bounce:", "Bounce_bytes", true},
    {"Buffers:", "Buffers_bytes", true},
    {"Cached:", "Cached_bytes", true},
    {"CmaFree:", "CmaFree_bytes", true},
    {"CmaTotal:", "CmaTotal_bytes", true},
    {"CommitLimit:", "CommitLimit_bytes", true},
    {"Committed_AS:", "Committed_AS_bytes", true},
    {"DirectMap1G:", "DirectMap1G_bytes", true},
    {"DirectMap2M:", "DirectMap2M_bytes", true},
    {"DirectMap4k:", "DirectMap4k_bytes", true},
    {"Dirty:", "Dirty_bytes", true},
    {"HardwareCorrupted:", "HardwareCorrupted_bytes", true},
    {"Hugepagesize:", "Hugepagesize_bytes", true},
    {"Inactive:", "Inactive_bytes", true},
    {"Inactive(anon):", "Inactive_anon_bytes", true},
    {"Inactive(file):", "Inactive_file_bytes", true},
    {"KernelStack:", "KernelStack_bytes", true},
    {"Mapped:", "Mapped_bytes", true},
    {"MemAvailable:", "MemAvailable_bytes", true},
    {"MemFree:", "MemFree_bytes", true},
    {"MemTotal:", "MemTotal_bytes", true},
    {"Mlocked:", "Mlocked_bytes", true},
    {"NFS_Unstable:", "NFS_Unstable_bytes", true},
    {"PageTables:", "PageTables_bytes", true},
    {"Percpu:", "Percpu_bytes", true},
    {"SReclaimable:", "SReclaimable_bytes", true},
    {"SUnreclaim:", "SUnreclaim_bytes", true},
    {"Shmem:", "Shmem_bytes", true},
    {"ShmemHugePages:", "ShmemHugePages_bytes", true},
    {"ShmemPmdMapped:", "ShmemPmdMapped_bytes", true},
    {"Slab:", "Slab_bytes", true},
    {"SwapCached:", "SwapCached_bytes", true},
    {"SwapFree:", "SwapFree_bytes", true},
    {"SwapTotal:", "SwapTotal_bytes", true},
    {"Unevictable:", "Unevictable_bytes", true},
    {"VmallocChunk:", "VmallocChunk_bytes", true},
    {"VmallocTotal:", "VmallocTotal_bytes", true},
    {"VmallocUsed:", "VmallocUsed_bytes", true},
    {"Writeback:", "Writeback_bytes", true},
    {"WritebackTmp:", "WritebackTmp_bytes", true},
    {"HugePages_Free:", "HugePages_Free", false},
    {"HugePages_Rsvd:", "HugePages_Rsvd", false},
    {"HugePages_Surp:", "HugePages_Surp", false},
    {"HugePages_Total:", "HugePages_Total", false},
};

// Index of a key in kMeminfoFields, or -1.
int MeminfoKeyIndex(std::string_view key);

// Per known key: the number as written, and the same quantity in bytes (the
// number times 1024 when the line carries "kB"). Absent when the key did not
// occur.
struct Meminfo {
  std::array<std::optional<uint64_t>, std::size(kMeminfoFields)> number;
  std::array<std::optional<uint64_t>, std::size(kMeminfoFields)> bytes;
};

// Parses the content of /proc/meminfo. A line longer than 64 KiB ends the
// parse silently with what was read before it. Errors begin with
// "Error Parsing File".
Result<Meminfo> ParseMeminfo(std::string_view data);
// Reads <proc>/meminfo (at most 1 MiB) and parses it; open and read errors
// are returned unchanged.
Result<Meminfo> ReadMeminfo(const FS& proc);

}  // namespace korvane::procfs
