#include "procfs/cpufreq.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/number.h"
#include "base/path_buf.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "procfs/cpu_dirs.h"
#include "procfs/cpu_list.h"
#include "procfs/parallel.h"
#include "procfs/read.h"

namespace korvane::procfs {
namespace {

// A file that is not there, or that this user may not read, holds no value;
// any other failure is a real error.
bool MissingOrRefused(int err_no) {
  return err_no == ENOENT || err_no == EACCES || err_no == EPERM;
}

// scaling_cur_freq: "1800000\n". buf is scratch space, reused between files.
Status ReadOptionalUint(PathView path, std::string& buf, std::optional<uint64_t>& out) {
  if (const ReadFault fault = ProbeFileInto(path, buf); fault.failed) {
    if (MissingOrRefused(fault.err_no)) return {};
    return fault.ToError(path);
  }
  const std::string_view s = TrimSpace(buf);
  uint64_t v = 0;
  if (NumError e = ParseUint64(s, 10, v); e != NumError::None) return NumErrorText(s, e);
  out = v;
  return {};
}

// scaling_available_governors: "performance schedutil\n". Its first
// kCPUFreqTextBytes bytes at most; a missing file is an error.
Status ReadText(PathView path, std::string& buf, std::string& out) {
  if (auto st = ReadFileInto(path, buf, kCPUFreqTextBytes); !st) return st;
  out.assign(TrimSpace(buf));
  return {};
}

}  // namespace

bool StatsTableAbsent(int err_no) { return MissingOrRefused(err_no) || err_no == EFBIG; }

namespace {

// Reads a whole statistics table; sets present to false when it is missing,
// refused, or too large for the kernel to produce.
Status ReadOptionalFile(PathView path, std::string& out, bool& present) {
  const ReadFault fault = ProbeFileInto(path, out);
  present = !fault.failed;
  if (!fault.failed || StatsTableAbsent(fault.err_no)) return {};
  return fault.ToError(path);
}

// stats/time_in_state, one line per frequency in kHz with the time spent at
// it in units of 10 ms:
//   3400000 51204
//   2800000 1320
Status ParseTimeInState(std::string_view text, std::map<uint64_t, uint64_t>& out) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    if (SplitFields(line, fields) != 2) {
      // exact text, do not reword
      return Error("unexpected number of fields in time_in_state: " +
                   ListV(std::vector<std::string>(fields.begin(), fields.end())));
    }
    uint64_t freq = 0, time = 0;
    if (NumError e = ParseUint64(fields[0], 10, freq); e != NumError::None)
      return NumErrorText(fields[0], e);
    if (NumError e = ParseUint64(fields[1], 10, time); e != NumError::None)
      return NumErrorText(fields[1], e);
    out[freq] = time;
  }
  return {};
}

// stats/trans_table, a header line, then the target frequencies, then one
// row of transition counts per source frequency:
//      From  :    To
//            :   3400000   2800000
//     3400000:         0        10
//     2800000:        11         0
Status ParseTransTable(std::string_view text, std::vector<std::vector<uint64_t>>& out) {
  bool first = true;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (std::exchange(first, false)) continue;
    FieldScanner fs(line);
    std::string_view field;
    std::vector<uint64_t> row;
    bool any = false;
    while (fs.Next(field)) {
      if (!any && field.back() == ':') field.remove_suffix(1);
      any = true;
      if (field.empty()) continue;
      uint64_t v = 0;
      if (NumError e = ParseUint64(field, 10, v); e != NumError::None)
        return NumErrorText(field, e);
      row.push_back(v);
    }
    if (any) out.push_back(std::move(row));
  }
  return {};
}

}  // namespace

std::size_t DefaultCPUFreqParallelism() { return PoolSize(); }

Result<CPUFreqRecord> ReadCPUFreqDir(std::string_view dir) {
  CPUFreqRecord r;
  const std::pair<const char*, std::optional<uint64_t>*> numbers[] = {
      {"/cpuinfo_cur_freq", &r.cpuinfo_cur_freq},
      {"/cpuinfo_max_freq", &r.cpuinfo_max_freq},
      {"/cpuinfo_min_freq", &r.cpuinfo_min_freq},
      {"/cpuinfo_transition_latency", &r.cpuinfo_transition_latency},
      {"/scaling_cur_freq", &r.scaling_cur_freq},
      {"/scaling_max_freq", &r.scaling_max_freq},
      {"/scaling_min_freq", &r.scaling_min_freq},
  };
  // One path and one buffer serve every file of the directory: on a host of
  // hundreds of CPUs these are thousands of reads per scrape.
  std::string buf;
  PathBuf path(dir);
  const auto at = [&](std::string_view name) -> PathView {
    return path.Truncate(dir.size()).Append(name);
  };
  for (const auto& [name, field] : numbers) {
    if (auto st = ReadOptionalUint(at(name), buf, *field); !st) return std::move(st).error();
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"/scaling_available_governors", &r.scaling_available_governors},
      {"/scaling_driver", &r.scaling_driver},
      {"/scaling_governor", &r.scaling_governor},
      {"/related_cpus", &r.related_cpus},
      {"/scaling_setspeed", &r.scaling_setspeed},
  };
  for (const auto& [name, field] : texts) {
    if (auto st = ReadText(at(name), buf, *field); !st) return std::move(st).error();
  }

  // Most drivers keep no statistics: one probe of the folder on such a host
  // spares three of absent files per CPU at every scrape.
  if (FolderAbsent(at("/stats"))) return r;
  if (auto st = ReadOptionalUint(at("/stats/total_trans"), buf, r.total_trans); !st)
    return std::move(st).error();
  bool present = false;
  if (auto st = ReadOptionalFile(at("/stats/time_in_state"), buf, present); !st)
    return std::move(st).error();
  if (present) {
    r.time_in_state.emplace();
    if (auto st = ParseTimeInState(buf, *r.time_in_state); !st) return std::move(st).error();
  }
  if (auto st = ReadOptionalFile(at("/stats/trans_table"), buf, present); !st)
    return std::move(st).error();
  if (present) {
    r.trans_table.emplace();
    if (auto st = ParseTransTable(buf, *r.trans_table); !st) return std::move(st).error();
  }
  return r;
}

// <sys>/devices/system/cpu/offline: "4-5,7\n", or just "\n" when every CPU
// is online.
Result<std::vector<std::optional<CPUFreqRecord>>> ReadCPUFreq(const FS& sys,
                                                              std::size_t parallelism) {
  CPUDirs dirs = ListCPUDirs(sys);

  auto offline_text = ReadFile(sys.Path("devices/system/cpu/offline"));
  if (!offline_text) return std::move(offline_text).error();
  if (!TrimSpace(*offline_text).empty()) {
    auto offline = ParseCPUList(*offline_text);
    if (!offline) return std::move(offline).error();
    if (!offline->empty()) {
      std::vector<std::string> online;
      online.reserve(dirs.size());
      for (std::string& d : dirs.names) {
        const std::string_view num_text = CPUNumberText(d);
        int64_t num = 0;
        if (NumError e = ParseInt64(num_text, num); e != NumError::None)
          return NumErrorText(num_text, e);
        const bool is_offline = std::any_of(offline->begin(), offline->end(), [num](uint16_t c) {
          return static_cast<int64_t>(c) == num;
        });
        if (!is_offline) online.push_back(std::move(d));
      }
      dirs.names = std::move(online);
    }
  }
  if (dirs.empty())
    return Error("could not find any cpufreq files: file does not exist");  // exact text

  std::vector<std::optional<CPUFreqRecord>> slots(dirs.size());
  std::vector<std::optional<Error>> errors(dirs.size());
  // Which CPUs have frequency scaling is settled first, one stat each, so
  // that helpers are woken only for directories with files to read: hosts
  // without frequency scaling (most virtual machines) wake none.
  std::vector<std::size_t> with_freq;
  with_freq.reserve(dirs.size());
  // The reading fails with the first failing CPU in listing order, so a CPU
  // after one known to fail is not read: its record would be thrown away,
  // and on a host whose CPUs all fail alike each would cost an error text.
  std::atomic<std::size_t> first_failed{dirs.size()};
  PathBuf freq_dir;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    dirs.Path(i, freq_dir).Append("/cpufreq");
    if (const int e = LookForFolder(freq_dir); e != 0) {
      // A CPU without frequency scaling (or one that went offline since the
      // listing) simply has no record.
      if (e != ENOENT) {
        errors[i] = PathError("stat", freq_dir, e);
        if (i < first_failed.load(std::memory_order_relaxed)) first_failed.store(i);
      }
      continue;
    }
    with_freq.push_back(i);
  }
  ParallelFor(with_freq.size(), parallelism, [&](std::size_t k) {
    const std::size_t i = with_freq[k];
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    PathBuf dir;
    auto record = ReadCPUFreqDir(dirs.Path(i, dir).Append("/cpufreq"));
    if (!record) {
      errors[i] = std::move(record).error();
      std::size_t seen = first_failed.load(std::memory_order_relaxed);
      while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
      return;
    }
    record->cpu = std::string(CPUNumberText(dirs.names[i]));
    slots[i] = std::move(*record);
  });
  for (auto& e : errors) {
    if (e) return std::move(*e);
  }
  return slots;
}

}  // namespace korvane::procfs
