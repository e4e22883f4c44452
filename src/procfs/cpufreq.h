// The cpufreq directories of /sys: one record per online CPU directory,
// read from <sys>/devices/system/cpu/cpuN/cpufreq. Pure reads, safe from any
// thread; the per-CPU directories are read in parallel (procfs/parallel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "procfs/fs.h"

namespace korvane::procfs {

// What one CPU's cpufreq directory says. Frequencies are in kHz, as the
// kernel writes them. A number is absent when its file is missing or may not
// be read (cpuinfo_cur_freq is readable by root only).
struct CPUFreqRecord {
  std::string cpu;  // the CPU number text: "12" for cpu12

  std::optional<uint64_t> cpuinfo_cur_freq;
  std::optional<uint64_t> cpuinfo_max_freq;
  std::optional<uint64_t> cpuinfo_min_freq;
  std::optional<uint64_t> cpuinfo_transition_latency;
  std::optional<uint64_t> scaling_cur_freq;
  std::optional<uint64_t> scaling_max_freq;
  std::optional<uint64_t> scaling_min_freq;

  std::string scaling_available_governors;
  std::string scaling_driver;
  std::string scaling_governor;
  std::string related_cpus;
  std::string scaling_setspeed;

  // From the "stats" subdirectory, when the kernel keeps statistics.
  std::optional<uint64_t> total_trans;
  std::optional<std::map<uint64_t, uint64_t>> time_in_state;  // kHz -> time
  std::optional<std::vector<std::vector<uint64_t>>> trans_table;

  friend bool operator==(const CPUFreqRecord&, const CPUFreqRecord&) = default;
};

// Longest content taken from one of the text files; the rest is cut.
inline constexpr std::size_t kCPUFreqTextBytes = 128;

// The number of threads that read CPU directories at once by default.
std::size_t DefaultCPUFreqParallelism();

// Lists the CPU directories, drops those that the offline list names, and
// reads the cpufreq directory of each one left, up to `parallelism` at once.
// One slot per CPU directory left, in listing order (cpu10 before cpu2); a
// slot is empty when its CPU has no cpufreq directory. Fails when the offline
// file cannot be read or parsed, when any file of any CPU is malformed or
// unreadable for another reason than missing or refused (the first such CPU
// in listing order names the error), or, with "could not find any cpufreq
// files: file does not exist", when no CPU directory is left.
Result<std::vector<std::optional<CPUFreqRecord>>> ReadCPUFreq(
    const FS& sys, std::size_t parallelism = DefaultCPUFreqParallelism());

// Whether a failed read of stats/time_in_state or stats/trans_table leaves the
// table absent rather than failing the whole reading: missing, refused, or
// EFBIG, which the kernel answers once trans_table outgrows a page (hosts with
// many frequency steps). These tables feed no sample, so losing every
// frequency sample of the host over them would be wrong.
bool StatsTableAbsent(int err_no);

// Reads one cpufreq directory (".../cpu3/cpufreq"); the record's cpu field is
// left empty.
Result<CPUFreqRecord> ReadCPUFreqDir(std::string_view dir);

}  // namespace korvane::procfs
