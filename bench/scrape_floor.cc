// The floors of a scrape: every kernel file that one scrape reads and every
// directory it lists, and nothing else, once opened afresh (the reopening
// floor) and once kept open and re-read from offset 0 (the kept-descriptor
// floor), and kept and read in one io_uring submission (the io_uring
// floor). Reports the CPU time per round of each.
//
//   scrape_floor [--list] [--iterations N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/scrape_files.h"

namespace {

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 2000;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--list] [--iterations N]\n", argv[0]);
      return 2;
    }
  }
  if (iterations < 1) iterations = 1;
  const auto files = korvane::bench::ScrapeFiles();
  const auto dirs = korvane::bench::ScrapeDirs();
  if (list) {
    for (const auto& f : files) std::printf("%s\n", f.c_str());
    for (const auto& d : dirs) std::printf("%s/ (listed)\n", d.c_str());
  }
  korvane::bench::KeptReader kept(files, dirs);
  size_t bytes = korvane::bench::ReadAll(files, dirs);  // warm the dentry cache
  auto measure = [&](const char* name, auto&& round) {
    const double cpu0 = ThreadCPUSeconds(), wall0 = WallSeconds();
    for (long i = 0; i < iterations; ++i) bytes = round();
    const double cpu = ThreadCPUSeconds() - cpu0, wall = WallSeconds() - wall0;
    std::printf(
        "%s: %zu files and %zu listings, %zu bytes per round, %ld rounds: %.1f us CPU, %.1f us "
        "wall per round\n",
        name, files.size(), dirs.size(), bytes, iterations,
        cpu / static_cast<double>(iterations) * 1e6, wall / static_cast<double>(iterations) * 1e6);
    return cpu;
  };
  const double reopen =
      measure("reopening floor", [&] { return korvane::bench::ReadAll(files, dirs); });
  const double keep = measure("kept floor", [&] { return kept.ReadAll(); });
  std::printf("kept / reopening: %.2f\n", keep / reopen);
  if (kept.ReadAllAtOnce() == 0) {
    std::printf("io_uring floor: io_uring is refused here\n");
    return 0;
  }
  const double at_once = measure("io_uring floor", [&] { return kept.ReadAllAtOnce(); });
  std::printf("io_uring / kept: %.2f\n", at_once / keep);
  return 0;
}
