// TextfileCollector: the families that operators' jobs write into *.prom
// files of one folder, read afresh at every scrape and merged into it, with
// the modification time of each file and whether any failed. A file that
// fails in any way is left out whole and the others still count; nothing in
// a file can fail the scrape. Collect may run concurrently; the only state
// kept between scrapes, what was last logged of each file, is guarded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"

namespace korvane::collectors {

// The package's folder, and the collector's when no directory is given.
inline constexpr std::string_view kDefaultTextfileDirectory = "/var/lib/korvane/textfile";
// Larger files are refused unread.
inline constexpr std::size_t kMaxTextFileBytes = 4 * 1024 * 1024;

class TextfileCollector : public metrics::Metric {
 public:
  explicit TextfileCollector(std::string directory);
  void Collect(metrics::SampleSink& sink) const override;

  // What identifies one version of a file: a rewrite changes at least one.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  // Why a file (or the folder) is not served as it stands, or a warning
  // about one that is.
  struct Note {
    std::string path;
    Stamp stamp;
    std::string text;
    bool failed = true;  // false for a warning: the file is still served
  };

 private:
  // Logs each note once for each version of its file, not at every scrape.
  void LogChanges(const std::vector<Note>& notes) const;

  struct Logged {
    Stamp stamp;
    std::string text;
  };

  std::string dir_;
  metrics::DescPtr mtime_, scrape_error_;
  logging::DefaultLogger& logger_;
  mutable Mutex mu_;  // guards logged_
  // By path: what was last logged of each file that has something to say,
  // so as many entries as such files in the folder.
  mutable std::map<std::string, Logged> logged_ GUARDED_BY(mu_);
};

// Cannot fail and opens nothing; an empty directory means the package's.
std::unique_ptr<TextfileCollector> NewTextfileCollector(std::string_view directory);

}  // namespace korvane::collectors
