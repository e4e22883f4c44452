// korvane: serves the host's kernel statistics in the Prometheus exposition
// format. The service itself is wired up in app/.
#include <malloc.h>

#include <csignal>

#include "app/service.h"
#include "app/signals.h"
#include "base/build_info.h"
#include "cli/flags.h"
#include "collectors/register.h"
#include "metrics/registry.h"
#include "procfs/kept.h"

int main(int argc, char** argv) {
  // A reader of standard output or error that has gone (a log shipper, a
  // pipe, the journal restarting) must cost the lines written to it, not the
  // service: writes there then fail with EPIPE, and each writer drops the
  // line. (Socket writes ask for no signal already.)
  std::signal(SIGPIPE, SIG_IGN);
  // Two malloc arenas at most: one per thread that allocates at once (I/O
  // thread, worker pool) mostly holds free memory that
  // other threads cannot use. Measured: 64 concurrent scrapes 0.1 to 0.4 MiB
  // smaller, at no measurable CPU cost.
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: left to itself malloc raises both after one very large
  // scrape and then keeps up to 64 MiB of free heap per arena for good.
  // Blocks of 4 MiB or more get pages of their own, returned when freed; a
  // normal scrape's allocations (a zstd context included) stay below that.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  // SIGINT, SIGTERM and SIGHUP are read from a signalfd on the I/O thread
  // alone; they are blocked before any thread exists (the worker pool starts
  // on first use), since a thread inherits the mask and would otherwise die
  // of the signal's default.
  korvane::app::BlockTerminationSignals();
  // Kernel files are kept open from scrape to scrape; the open-file limit is
  // raised first so that kept files and connections both have room.
  korvane::procfs::KeepFilesWithinOpenFileLimit();
  // The command line is read here and acted on by the first set-up step,
  // after the version line. The collectors are built and enrolled, in one
  // fixed order, as soon as set-up knows where the kernel's files are read
  // and which collectors the flags and the file switch on.
  return korvane::app::ExitStatus(korvane::app::Run(
      "korvane", korvane::BuildVersion(), korvane::cli::ReadCommandLine(argc, argv),
      [](const korvane::collectors::Selection& selection) {
        selection.Enrol(korvane::metrics::DefaultRegistry());
      }));
}
