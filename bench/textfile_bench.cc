// The textfile collector's cost per scrape: FILES files of SAMPLES samples
// each (5 and 100 by default, three families of labelled gauges and counters
// per file) in a scratch folder, gathered SCRAPES times as the service
// gathers them (read, parse, check, descriptors, filing, sorting). Meant for
// a whole-process timer, paired with a run of 0 scrapes for the set-up: the
// difference in CPU time divided by SCRAPES is the cost of one scrape.
//   textfile_bench SCRAPES [FILES [SAMPLES]]
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "collectors/textfile.h"
#include "metrics/gather.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: textfile_bench SCRAPES [FILES [SAMPLES]]\n";
    return 2;
  }
  const long scrapes = std::atol(argv[1]);
  const int files = argc > 2 ? std::atoi(argv[2]) : 5;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 100;
  std::string dir = (std::filesystem::temp_directory_path() / "korvane-textfile-bench-XXXXXX");
  if (!mkdtemp(dir.data())) return 1;
  for (int f = 0; f < files; ++f) {
    std::ofstream out(fmt::format("{}/job{}.prom", dir, f));
    for (int fam = 0; fam < 3; ++fam) {
      const bool counter = fam == 0;
      out << fmt::format("# HELP job{}_metric{} Something job {} measures.\n", f, fam, f)
          << fmt::format("# TYPE job{}_metric{} {}\n", f, fam, counter ? "counter" : "gauge");
      for (int s = fam; s < samples; s += 3) {
        out << fmt::format("job{}_metric{}{{instance=\"worker-{}\",queue=\"q{}\"}} {}\n", f, fam, s,
                           s % 7, s * 1.5);
      }
    }
  }
  korvane::metrics::ExpositionRegistry expo;
  expo.Register(korvane::collectors::NewTextfileCollector(dir));
  size_t sent = 0;
  for (long i = 0; i < scrapes; ++i) {
    const korvane::metrics::Gathered g = expo.Gather();
    if (g.error) {
      std::cerr << g.error->text() << "\n";
      return 1;
    }
    for (const auto& f : g.families) sent += f.samples.size();
  }
  std::cout << "scrapes " << scrapes << ", samples per scrape "
            << (scrapes ? sent / static_cast<size_t>(scrapes) : 0) << "\n";
  std::filesystem::remove_all(dir);
  return 0;
}
