/*
 * Reports CPU times from /proc/stat, then hands over to the steps that walk the CPU directories of
 * /sys. The factory opens both mount points and reads the isolated list once; each Collect then
 * reads the times afresh. The only state carried between scrapes is the previous reading, kept
 * under a mutex to notice counters that restarted. A successful reading is also passed on through
 * the hand-off, if there is one, after its samples are sent.
 */
#include "collectors/cpu.h"

#include <cerrno>
#include <string>
#include <utility>

#include "collectors/common.h"
#include "procfs/cpu_dirs.h"
#include "procfs/cpu_list.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

constexpr std::string_view kSubsystem = "cpu";

// An idle time that falls by more than this many seconds means the CPU went
// away and came back (its counters restart).
constexpr double kIdleJumpSeconds = 3;

}  // namespace

// The label names fix the order of the values at each Emit: package comes before core here, so it
// must in cpu_sys.cc too.
CPUCollector::CPUCollector(procfs::FS procfs, procfs::FS sysfs,
                           std::optional<std::vector<uint16_t>> isolated_cpus,
                           std::shared_ptr<procfs::StatHandOff> stat_hand_off)
    : procfs_(std::move(procfs)),
      sysfs_(std::move(sysfs)),
      cpu_(metrics::NewDesc(kNamespace, kSubsystem, "seconds_total",
                            "Seconds the CPUs spent in each mode.", {"cpu", "mode"})),
      cpuGuest_(metrics::NewDesc(kNamespace, kSubsystem, "guest_seconds_total",
                                 "Seconds the CPUs spent in guests (VMs) for each mode.",
                                 {"cpu", "mode"})),
      cpuCoreThrottle_(metrics::NewDesc(kNamespace, kSubsystem, "core_throttles_total",
                                        "Number of times this CPU core has been throttled.",
                                        {"package", "core"})),
      cpuPackageThrottle_(metrics::NewDesc(kNamespace, kSubsystem, "package_throttles_total",
                                           "Number of times this CPU package has been throttled.",
                                           {"package"})),
      cpuIsolated_(metrics::NewDesc(
          kNamespace, kSubsystem, "isolated",
          "Whether each core is isolated, information from /sys/devices/system/cpu/isolated.",
          {"cpu"})),
      cpuOnline_(metrics::NewDesc(kNamespace, kSubsystem, "online",
                                  "CPUs that are online and being scheduled.", {"cpu"})),
      isolatedCpus_(std::move(isolated_cpus)),
      statHandOff_(std::move(stat_hand_off)),
      logger_(logging::Default()) {}

// A mount point that cannot be opened means no collector, but trouble with the isolated list does
// not: the list is then left unset and the rest still works. The list is not read again, so later
// changes to it are not seen by this collector.
std::unique_ptr<CPUCollector> NewCPUCollector(const procfs::Roots& roots,
                                              std::shared_ptr<procfs::StatHandOff> stat_hand_off) {
  auto procfs = OpenProcFS(roots);
  if (!procfs) return nullptr;
  auto sysfs = OpenSysFS(roots);
  if (!sysfs) return nullptr;
  logging::DefaultLogger& logger = logging::Default();
  // /sys/devices/system/cpu/isolated: "2-3,6\n", or just "\n" when none is.
  std::optional<std::vector<uint16_t>> isolated;
  // Tells a missing file, passed over quietly, from other read errors, which are logged.
  int err_no = 0;
  auto text =
      procfs::ReadFile(sysfs->Path("devices/system/cpu/isolated"), procfs::kMaxFileBytes, &err_no);
  if (text) {
    auto list = procfs::ParseCPUList(*text);
    if (list) {
      // A list that is set but empty is not the same as none: with it updateIsolated sends 0 for
      // the CPUs, without it Collect skips that step.
      isolated = std::move(*list);
    } else {
      logger.Error("Unable to get isolated cpus", {{"error", list.error()}});
    }
  } else if (err_no != ENOENT) {
    logger.Error("Unable to get isolated cpus", {{"error", text.error()}});
  }
  return std::make_unique<CPUCollector>(std::move(*procfs), std::move(*sysfs), std::move(isolated),
                                        std::move(stat_hand_off));
}

void CPUCollector::Collect(metrics::SampleSink& sink) const {
  if (auto s = updateStat(sink); !s) {
    logger_.Error("Error updating CPU statistics", {{"error", s.error()}});
    // Without the times the scrape ends here and the /sys steps are not run.
    sink.Failed();
    return;
  }
  // By now updateStat has returned and released cpuStatsMutex_, so the /sys walks do not hold up
  // another scrape.
  const procfs::CPUDirs cpu_dirs = procfs::ListCPUDirs(sysfs_);
  if (isolatedCpus_) updateIsolated(sink, cpu_dirs);
  updateThermalThrottle(sink, cpu_dirs);
  updateOnline(sink, cpu_dirs);
}

Status CPUCollector::updateStat(metrics::SampleSink& sink) const {
  auto stat = procfs::ReadStat(procfs_);
  if (!stat) {
    // Drops what an earlier scrape may have left, so that its old reading is not taken for this
    // one's.
    if (statHandOff_) statHandOff_->Clear();
    return Error("failed to get CPU stats: " + stat.error().message);
  }

  // Taken after the read, so a slow /proc/stat does not keep other scrapes waiting for the lock.
  MutexLock lock(cpuStatsMutex_);
  // The check changes nothing that is sent: a CPU that came back reports the
  // times it restarted from.
  for (const int64_t cpu : updateCPUStats(stat->CPU)) {
    logger_.Debug("CPU Idle counter jumped backwards, possible hotplug event, resetting CPU stats",
                  {{"cpu", cpu}});
  }
  using metrics::ValueKind;
  for (const procfs::CPUEntry& e : stat->CPU) {
    const std::string cpu = std::to_string(e.cpu);
    const procfs::CPUStat& t = e.stat;
    sink.Emit(cpu_, ValueKind::Counter, t.User, {cpu, "user"});
    sink.Emit(cpu_, ValueKind::Counter, t.Nice, {cpu, "nice"});
    sink.Emit(cpu_, ValueKind::Counter, t.System, {cpu, "system"});
    sink.Emit(cpu_, ValueKind::Counter, t.Idle, {cpu, "idle"});
    sink.Emit(cpu_, ValueKind::Counter, t.Iowait, {cpu, "iowait"});
    sink.Emit(cpu_, ValueKind::Counter, t.IRQ, {cpu, "irq"});
    sink.Emit(cpu_, ValueKind::Counter, t.SoftIRQ, {cpu, "softirq"});
    sink.Emit(cpu_, ValueKind::Counter, t.Steal, {cpu, "steal"});
    // The kernel already counts guest time within user and nice. It goes under its own metric, as
    // another mode of the first one would count it twice in a sum over modes.
    sink.Emit(cpuGuest_, ValueKind::Counter, t.Guest, {cpu, "user"});
    sink.Emit(cpuGuest_, ValueKind::Counter, t.GuestNice, {cpu, "nice"});
  }
  // Must stay last: the move gives the reading away, and the loops above use it. The cache is
  // unaffected, since it holds its own copy.
  if (statHandOff_) statHandOff_->Leave(std::move(*stat));
  return {};
}

std::vector<int64_t> CPUCollector::updateCPUStats(
    const std::vector<procfs::CPUEntry>& readings) const {
  std::vector<int64_t> jumped;
  // Both lists are sorted by CPU number: walk them side by side.
  auto cached = cpuStats_.begin();
  // The cached position only moves forward. With 0, 2, 3 cached and 0, 1, 3 read, CPU 1 stops at 2
  // and finds no match, then CPU 3 moves on to 3. A CPU with no cached entry is never reported, so
  // the first call returns nothing.
  for (const procfs::CPUEntry& e : readings) {
    while (cached != cpuStats_.end() && cached->cpu < e.cpu) ++cached;
    // Small steps back are tolerated: from 100 to 97 is exactly -3 and passes, from 100 to 96 is
    // reported.
    if (cached != cpuStats_.end() && cached->cpu == e.cpu &&
        e.stat.Idle - cached->stat.Idle < -kIdleJumpSeconds) {
      jumped.push_back(e.cpu);
    }
  }
  // CPUs missing from the readings are forgotten.
  cpuStats_.assign(readings.begin(), readings.end());
  return jumped;
}

}  // namespace korvane::collectors
