// The floor of a scrape: opens, reads and closes every kernel file that one
// scrape reads, and nothing else, then reports the CPU time per round.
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
  if (list) {
    for (const auto& f : files) std::printf("%s\n", f.c_str());
  }
  size_t bytes = korvane::bench::ReadAll(files);  // warm the dentry cache
  const double cpu0 = ThreadCPUSeconds(), wall0 = WallSeconds();
  for (long i = 0; i < iterations; ++i) bytes = korvane::bench::ReadAll(files);
  const double cpu = ThreadCPUSeconds() - cpu0, wall = WallSeconds() - wall0;
  std::printf("%zu files, %zu bytes per round, %ld rounds: %.1f us CPU, %.1f us wall per round\n",
              files.size(), bytes, iterations, cpu / static_cast<double>(iterations) * 1e6,
              wall / static_cast<double>(iterations) * 1e6);
  return 0;
}
