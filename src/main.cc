// korvane: serves the host's kernel statistics in the Prometheus exposition
// format. The service itself is wired up in app/.
#include <cstdio>

int main() {
  std::printf("korvane %s\n", KORVANE_VERSION);
  return 0;
}
