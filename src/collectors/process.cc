/*
 * Reports the running process's CPU time, memory, threads, descriptors, open file limit and start
 * time, with the build it runs. NewProcessCollector reads once what stays fixed, the start time,
 * tick rate and page size, and hands it to the constructor, which opens nothing. Collect then
 * takes the changing values afresh at each scrape. Its three sources, the stat file, the
 * descriptor folder and the resource limit, fail independently: each failure is logged and
 * reported to the sink, and the rest is still sent.
 */
#include "collectors/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/build_info.h"
#include "base/syserror.h"
#include "procfs/fs.h"
#include "procfs/process_stat.h"
#include "procfs/read.h"
#include "procfs/stat.h"

namespace korvane::collectors {
namespace {

// The process's own files. /proc/self names the whole process (the thread
// group), so CPU time and threads count every thread, whichever one reads.
constexpr std::string_view kProc = "/proc";
constexpr std::string_view kSelf = "/proc/self";

}  // namespace

// ticks_per_second is a divisor in Collect and must not be zero. The label names given to
// buildInfo_ set the order in which Collect has to pass their values.
ProcessCollector::ProcessCollector(std::string self_dir, double start_time_seconds,
                                   double ticks_per_second, double page_bytes)
    : statPath_(self_dir + "/stat"),
      fdDir_(self_dir + "/fd"),
      startTime_(start_time_seconds),
      ticksPerSecond_(ticks_per_second),
      pageBytes_(page_bytes),
      // The names and help texts every Prometheus client library gives
      // these families, so that the usual queries and dashboards apply.
      cpu_(metrics::NewDesc("process", "", "cpu_seconds_total",
                            "Total user and system CPU time spent in seconds.")),
      resident_(metrics::NewDesc("process", "", "resident_memory_bytes",
                                 "Resident memory size in bytes.")),
      virtual_(
          metrics::NewDesc("process", "", "virtual_memory_bytes", "Virtual memory size in bytes.")),
      openFds_(metrics::NewDesc("process", "", "open_fds", "Number of open file descriptors.")),
      maxFds_(
          metrics::NewDesc("process", "", "max_fds", "Maximum number of open file descriptors.")),
      startTimeDesc_(metrics::NewDesc("process", "", "start_time_seconds",
                                      "Start time of the process since unix epoch in seconds.")),
      threads_(metrics::NewDesc("process", "", "threads", "Number of OS threads in the process.")),
      buildInfo_(metrics::NewDesc("korvane", "", "build_info",
                                  "A metric with a constant '1' value labeled by version, "
                                  "revision and compiler from which korvane was built.",
                                  {"version", "revision", "compiler"})),
      logger_(logging::Default()) {}

// The start time needs both the system's boot time and the process's own stat file, so failing to
// get either gives null, and no collector is made with a wrong start time.
std::unique_ptr<ProcessCollector> NewProcessCollector() {
  logging::DefaultLogger& logger = logging::Default();
  auto proc = procfs::NewProcFS(std::string(kProc));
  if (!proc) {
    logger.Error("failed to open procfs", {{"error", proc.error()}});
    return nullptr;
  }
  auto stat = procfs::ReadStat(*proc);
  if (!stat) {
    logger.Error("Error getting system statistics", {{"error", stat.error()}});
    return nullptr;
  }
  const std::string self_stat_path = std::string(kSelf) + "/stat";
  auto text = procfs::ReadFile(self_stat_path);
  // A read error and a parse error end up in the same result, so the one check below handles both.
  Result<procfs::ProcessStat> self =
      text ? procfs::ParseProcessStat(*text, self_stat_path) : std::move(text).error();
  if (!self) {
    logger.Error("Error getting process statistics", {{"error", self.error()}});
    return nullptr;
  }
  // sysconf gives -1 on failure; the fallbacks of 100 ticks and 4096 bytes keep the divisor and
  // the page factor positive.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  const double ticks_per_second = ticks > 0 ? static_cast<double>(ticks) : 100.0;
  // starttime counts ticks since boot: with a boot time of 1700000000, a starttime of 12345 and
  // 100 ticks per second, the start is 1700000123.45.
  const double start =
      static_cast<double>(stat->BootTime) + static_cast<double>(self->starttime) / ticks_per_second;
  return std::make_unique<ProcessCollector>(std::string(kSelf), start, ticks_per_second,
                                            page > 0 ? static_cast<double>(page) : 4096.0);
}

void ProcessCollector::Collect(metrics::SampleSink& sink) const {
  using metrics::ValueKind;
  // The buffer is local, so concurrent calls do not share it.
  std::string text;
  Status read = procfs::ReadFileInto(statPath_, text);
  Result<procfs::ProcessStat> st =
      read ? procfs::ParseProcessStat(text, statPath_) : std::move(read).error();
  // These four values come from one reading of the file, so they belong to the same moment; if it
  // fails, all four are left out and one failure is reported.
  if (st) {
    // Ticks are summed before the division: 150 user and 50 system ticks at 100 per second give 2
    // seconds.
    sink.Emit(cpu_, ValueKind::Counter,
              static_cast<double>(st->utime + st->stime) / ticksPerSecond_);
    // rss is in pages and needs the page size, 2560 pages of 4096 bytes being 10485760 bytes;
    // vsize is in bytes already.
    sink.Emit(resident_, ValueKind::Gauge, static_cast<double>(st->rss) * pageBytes_);
    sink.Emit(virtual_, ValueKind::Gauge, static_cast<double>(st->vsize));
    sink.Emit(threads_, ValueKind::Gauge, static_cast<double>(st->threads));
  } else {
    logger_.Error("Error getting process statistics", {{"error", st.error()}});
    sink.Failed();
  }
  if (auto fds = procfs::CountDirEntries(fdDir_)) {
    sink.Emit(openFds_, ValueKind::Gauge, static_cast<double>(*fds));
  } else {
    logger_.Error("Error counting open file descriptors", {{"error", fds.error()}});
    sink.Failed();
  }
  // The soft limit is the one that refuses an open.
  struct rlimit limit {};
  // Asked at every scrape, since the limit can be changed while the process runs.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    sink.Emit(maxFds_, ValueKind::Gauge, static_cast<double>(limit.rlim_cur));
  } else {
    logger_.Error("Error getting the open file limit", {{"error", ErrnoText(errno)}});
    sink.Failed();
  }
  // The start time and build need no reading here, so they are sent even when everything above has
  // failed.
  sink.Emit(startTimeDesc_, ValueKind::Gauge, startTime_);
  // The values must follow the order of the label names in buildInfo_: version, revision,
  // compiler.
  sink.Emit(buildInfo_, ValueKind::Gauge, 1, {BuildVersion(), BuildRevision(), BuildCompiler()});
}

}  // namespace korvane::collectors
