/*
 * Reads the meminfo and numastat files of each NUMA node directory and sends their values as
 * labelled samples. Collect calls getMemInfoNuma, which lists the directories and runs one line
 * parser per file, gathering everything in a single vector. Trouble with one node sets a shared
 * failed flag and the walk goes on, so a scrape can be marked failed and still deliver values.
 * Descriptors are looked up under the lock in metricDescs_ before the first sample is sent.
 */
#include "collectors/meminfo_numa.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/number.h"
#include "collectors/common.h"

namespace korvane::collectors {
namespace {

// The node number of a node directory's path, as the pattern
// .*devices/system/node/node([0-9]*) finds it: the digits after the last
// "devices/system/node/node". False when the path does not match.
bool NodeNumber(std::string_view path, std::string_view& number) {
  constexpr std::string_view kStem = "devices/system/node/node";
  // Searching from the end does what the pattern's greedy .* does: the last occurrence wins, even
  // if the root's own path contains the stem.
  const std::size_t at = path.rfind(kStem);
  if (at == std::string_view::npos) return false;
  std::string_view rest = path.substr(at + kStem.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // The digits may be followed by other text: "node12abc" gives "12". The result is a view into
  // path, so path must outlive it.
  number = rest.substr(0, digits);
  return true;
}

// Entries "node" followed by a digit, full paths in byte order.
std::vector<std::string> ListNodeDirs(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that can't be listed counts as having no nodes, which gives an empty scrape and
  // leaves failed unset.
  if (!procfs::ListDir(dir, names)) return {};
  std::erase_if(names, [](std::string_view name) {
    // The length check comes first so that name[4] exists. Names alone decide here: a plain file
    // called "node4" passes and is dropped later, when its meminfo can't be opened.
    return !(name.size() > 4 && name.starts_with("node") && name[4] >= '0' && name[4] <= '9');
  });
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = dir + "/" + n;
  return names;
}

}  // namespace

std::string renameMeminfoKey(std::string_view key) {
  const std::size_t open = key.find('(');
  // A key without a "(" followed later by a ")" comes back as it is, so ")(" and "a(b" are
  // unchanged.
  if (open == std::string_view::npos) return std::string(key);
  const std::size_t close = key.rfind(')');
  if (close == std::string_view::npos || close < open) return std::string(key);
  std::string out;
  out.reserve(key.size());
  // Inner parentheses stay, since the first "(" pairs with the last ")": in "a(b)c(d)e" these are
  // at 1 and 7, giving "a" + "_" + "b)c(d" + "e".
  out.append(key.substr(0, open))
      .append("_")
      .append(key.substr(open + 1, close - open - 1))
      .append(key.substr(close + 1));
  return out;
}

// /sys/devices/system/node/node0/meminfo:
//   Node 0 MemTotal:       24683548 kB
//   Node 0 Active(anon):      49960 kB
//   Node 0 HugePages_Total:     0
Status parseMemInfoNuma(procfs::LineScanner& reader, std::vector<meminfoMetric>& out,
                        bool* malformed) {
  const auto skip = [malformed] {
    if (malformed) *malformed = true;
  };
  logging::DefaultLogger& logger = logging::Default();
  std::vector<std::string_view> fields;
  std::string_view raw;
  while (reader.Next(raw)) {
    const std::string_view line = procfs::TrimSpace(raw);
    if (line.empty()) continue;
    const std::size_t n = procfs::SplitFields(line, fields);
    // Guards the reads of fields[2] and fields[3] below.
    if (n < 4) continue;
    double value = 0;
    if (NumError e = ParseFloat64(fields[3], value); e != NumError::None) {
      logger.Debug("invalid value in meminfo",
                   {{"line", line}, {"error", NumErrorText(fields[3], e)}});
      skip();
      continue;
    }
    // The unit decides the scale: "100 kB" becomes 102400, while four fields, as for
    // HugePages_Total, are a plain count. A fifth field other than "kB", or a sixth, rejects the
    // line rather than report a value in an unknown unit.
    if (n == 5 && fields[4] == "kB") {
      value *= 1024;
    } else if (n != 4) {
      logger.Debug("invalid line in meminfo", {{"line", line}});
      skip();
      continue;
    }
    std::string_view key = fields[2];
    while (!key.empty() && key.back() == ':') key.remove_suffix(1);
    // A key of colons only leaves no name to report under.
    if (key.empty()) {
      logger.Debug("invalid line in meminfo", {{"line", line}});
      skip();
      continue;
    }
    // The label is the second word of the line itself, not the directory's number. Strings are
    // built here because the fields are views of the current line.
    out.push_back(
        {renameMeminfoKey(key), metrics::ValueKind::Gauge, std::string(fields[1]), value});
  }
  if (reader.error()) return *reader.error();
  return {};
}

// /sys/devices/system/node/node0/numastat:
//   numa_hit 11895275
//   numa_miss 0
Status parseMemInfoNumaStat(procfs::LineScanner& reader, std::string_view node,
                            std::vector<meminfoMetric>& out, bool* malformed) {
  const auto skip = [malformed] {
    if (malformed) *malformed = true;
  };
  logging::DefaultLogger& logger = logging::Default();
  std::vector<std::string_view> fields;
  std::string_view raw;
  while (reader.Next(raw)) {
    const std::string_view line = procfs::TrimSpace(raw);
    if (line.empty()) continue;
    if (procfs::SplitFields(line, fields) != 2) {
      logger.Debug("line scan did not return 2 fields", {{"line", line}});
      skip();
      continue;
    }
    double value = 0;
    if (NumError e = ParseFloat64(fields[1], value); e != NumError::None) {
      logger.Debug("invalid value in numastat",
                   {{"line", line}, {"error", NumErrorText(fields[1], e)}});
      skip();
      continue;
    }
    // The "_total" suffix is added here, so numa_hit is reported as numa_hit_total.
    out.push_back(
        {std::string(fields[0]) + "_total", metrics::ValueKind::Counter, std::string(node), value});
  }
  if (reader.error()) return *reader.error();
  return {};
}

MeminfoNumaCollector::MeminfoNumaCollector(const procfs::FS& sysfs)
    : nodeDir_(sysfs.Path("devices/system/node")), logger_(logging::Default()) {}

std::unique_ptr<MeminfoNumaCollector> NewMeminfoNumaCollector(const procfs::Roots& roots) {
  return std::make_unique<MeminfoNumaCollector>(procfs::UncheckedFS(roots.sys));
}

// Sets failed but never clears it, so the caller must pass it in as false.
Result<std::vector<meminfoMetric>> MeminfoNumaCollector::getMemInfoNuma(bool& failed) const {
  std::vector<meminfoMetric> result;
  std::vector<meminfoMetric> values;
  for (const std::string& path : ListNodeDirs(nodeDir_)) {
    auto meminfo = procfs::OpenFile(path + "/meminfo");
    if (!meminfo) {
      logger_.Debug("Error opening meminfo file", {{"node", path}, {"error", meminfo.error()}});
      failed = true;
      continue;
    }
    // Drops leftovers of the previous round: moved-from entries, or the partial values of a file
    // whose parse failed. Without this they would be appended to result.
    values.clear();
    {
      // The inner scope ends the reader before the File it reads from is replaced below.
      procfs::LineScanner reader(*meminfo);
      if (auto st = parseMemInfoNuma(reader, values, &failed); !st) {
        logger_.Debug("Error parsing meminfo", {{"node", path}, {"error", st.error()}});
        failed = true;
        continue;
      }
    }
    meminfo = procfs::File();  // closed before the next file is opened
    // Done before numastat is opened, so a node whose numastat is missing or broken still reports
    // its meminfo.
    std::move(values.begin(), values.end(), std::back_inserter(result));

    auto numastat = procfs::OpenFile(path + "/numastat");
    if (!numastat) {
      logger_.Debug("Error opening numastat file", {{"node", path}, {"error", numastat.error()}});
      failed = true;
      continue;
    }
    std::string_view node;
    if (!NodeNumber(path, node)) {
      logger_.Debug("device node string didn't match regexp", {{"node", path}});
      failed = true;
      continue;
    }
    values.clear();
    procfs::LineScanner reader(*numastat);
    if (auto st = parseMemInfoNumaStat(reader, node, values, &failed); !st) {
      logger_.Debug("Error parsing numastat", {{"node", path}, {"error", st.error()}});
      failed = true;
      continue;
    }
    std::move(values.begin(), values.end(), std::back_inserter(result));
  }
  return result;
}

void MeminfoNumaCollector::Collect(metrics::SampleSink& sink) const {
  bool failed = false;
  auto values = getMemInfoNuma(failed);
  // No return here: the values that could be read are still sent.
  if (failed) sink.Failed();
  if (!values) {
    logger_.Debug("couldn't get NUMA meminfo", {{"error", values.error()}});
    sink.Failed();
    return;
  }
  // Find or make every descriptor under one hold of the lock, then send
  // without it.
  std::vector<metrics::DescPtr> descs;
  descs.reserve(values->size());
  {
    MutexLock lock(metricDescsMutex_);
    for (const meminfoMetric& m : *values) {
      // try_emplace leaves an empty pointer for a new name. It is filled before the lock is
      // released, so no other scrape can find it empty.
      auto [it, added] = metricDescs_.try_emplace(m.metricName);
      if (added) {
        it->second = metrics::NewDesc(kNamespace, "memory_numa", m.metricName,
                                      "Memory information field " + m.metricName + ".", {"node"});
      }
      // Copying the pointer lets the loop below run without touching the guarded map. One push per
      // value keeps descs[i] matched to values[i].
      descs.push_back(it->second);
    }
  }
  for (std::size_t i = 0; i < values->size(); ++i) {
    const meminfoMetric& m = (*values)[i];
    sink.Emit(descs[i], m.metricType, m.value, {m.numaNode});
  }
}

}  // namespace korvane::collectors
