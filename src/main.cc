// korvane: serves the host's kernel statistics in the Prometheus exposition
// format. The service itself is wired up in app/.
#include <malloc.h>

#include <cstdio>

#include "app/server.h"
#include "app/signals.h"
#include "cli/flags.h"
#include "collectors/register.h"
#include "metrics/registry.h"

int main(int argc, char** argv) {
  // Two malloc arenas at most: one per thread that allocates at once (I/O
  // thread, collection pool, reading helpers) mostly holds free memory that
  // other threads cannot use. Measured: 64 concurrent scrapes 0.1 to 0.4 MiB
  // smaller, at no measurable CPU cost.
  mallopt(M_ARENA_MAX, 2);
  // SIGINT and SIGTERM are taken by the signal task alone; they are blocked
  // before any thread exists (collectors may start worker threads), since a
  // thread inherits the mask and would otherwise die of the signal's default.
  korvane::app::BlockTerminationSignals();
  // Read later by the first set-up step.
  korvane::cli::SetCommandLine(argc, argv);
  // The collectors are built and enrolled, in one fixed order, as soon as
  // set-up knows where the kernel's files are read; no setting changes the set.
  korvane::Status st =
      korvane::app::Run("korvane", KORVANE_VERSION, [](const korvane::procfs::Roots& roots) {
        korvane::collectors::RegisterAll(korvane::metrics::DefaultRegistry(), roots);
      });
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
