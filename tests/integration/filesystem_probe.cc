// filesystem_probe PROCFS ROOTFS MOUNT_TIMEOUT return|wait: builds the file
// system collector with its default exclusions, scrapes once and prints the
// samples, one "name{labels} value" a line, then "scraped". Then it returns
// from main ("return": the collector and every static object are destroyed
// as in a normal exit) or waits for a signal to end it ("wait"). The tests
// run it where the process must end although a statfs call of the scrape is
// still asleep in the kernel.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/quote.h"
#include "collectors/filesystem.h"
#include "metrics/metric.h"

namespace {

class PrintingSink : public korvane::metrics::SampleSink {
 public:
  void Send(korvane::metrics::Sample s) override {
    std::string line(s.name());
    line += '{';
    for (std::size_t i = 0; i < s.labels().size(); ++i) {
      if (i > 0) line += ',';
      line.append(s.labels()[i].name).append("=").append(korvane::Quote(s.labels()[i].value));
    }
    std::printf("%s} %.17g\n", line.c_str(), s.value());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROCFS ROOTFS MOUNT_TIMEOUT return|wait\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[4];
  auto collector =
      korvane::collectors::NewFilesystemCollector({argv[1], "/sys"}, argv[2], {"", "", argv[3]});
  if (!collector) {
    std::fprintf(stderr, "%s\n", collector.error().text().c_str());
    return 1;
  }
  PrintingSink sink;
  (*collector)->Collect(sink);
  std::printf("scraped\n");
  std::fflush(stdout);
  if (mode == "wait") {
    for (;;) pause();
  }
  return 0;
}
