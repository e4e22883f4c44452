// korvane: serves the host's kernel statistics in the Prometheus exposition
// format. The service itself is wired up in app/.
#include <cstdio>

#include "app/server.h"
#include "cli/flags.h"
#include "metrics/registry.h"

int main(int argc, char** argv) {
  korvane::cli::SetCommandLine(argc, argv);
  // TODO(lead): collectors::RegisterAll(korvane::metrics::DefaultRegistry()) goes first, once
  // src/collectors/register.h is in the tree.
  korvane::Status st = korvane::app::Run("korvane", KORVANE_VERSION);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
