#include "collectors/register.h"

#include <memory>
#include <utility>

#include "collectors/buddyinfo.h"
#include "collectors/cpu.h"
#include "collectors/cpu_vulnerabilities.h"
#include "collectors/cpufreq.h"
#include "collectors/ksmd.h"
#include "collectors/loadavg.h"
#include "collectors/meminfo_numa.h"
#include "collectors/memory.h"
#include "collectors/stat.h"
#include "collectors/uname.h"
#include "collectors/vmstat.h"

namespace korvane::collectors {
namespace {

template <typename T>
void Enrol(metrics::Registry& registry, std::unique_ptr<T> collector) {
  if (collector) registry.Register(std::shared_ptr<const metrics::Metric>(std::move(collector)));
}

}  // namespace

// The enrolment order decides the order in which collectors run and which
// collector's help text and type win for a shared name:
//
//    1 BuddyInfoCollector            7 MeminfoNumaCollector
//    2 CPUCollector                  8 MemoryCollector
//    3 CPUVulnerabilitiesCollector   9 StatCollector
//    4 CPUFreqCollector             10 UnameCollector
//    5 KSMDCollector                11 VMStatCollector
//    6 LoadAvgCollector
void RegisterAll(metrics::Registry& registry, const procfs::Roots& roots) {
  // The CPU time collector runs before the kernel statistics collector and
  // leaves its /proc/stat reading for it: one read of the file per gather.
  auto stat_hand_off = std::make_shared<procfs::StatHandOff>();
  Enrol(registry, NewBuddyInfoCollector(roots));
  Enrol(registry, NewCPUCollector(roots, stat_hand_off));
  Enrol(registry, NewCPUVulnerabilitiesCollector(roots));
  Enrol(registry, NewCPUFreqCollector(roots));
  Enrol(registry, NewKSMDCollector(roots));
  Enrol(registry, NewLoadAvgCollector(roots));
  Enrol(registry, NewMeminfoNumaCollector(roots));
  Enrol(registry, NewMemoryCollector(roots));
  Enrol(registry, NewStatCollector(roots, stat_hand_off));
  Enrol(registry, NewUnameCollector());
  Enrol(registry, NewVMStatCollector(roots));
}

}  // namespace korvane::collectors
