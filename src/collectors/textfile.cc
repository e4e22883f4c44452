#include "collectors/textfile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fd.h"
#include "base/syserror.h"
#include "collectors/common.h"
#include "collectors/textfile_parser.h"

namespace korvane::collectors {
namespace {

constexpr std::string_view kMtimeName = "node_textfile_mtime_seconds";
constexpr std::string_view kScrapeErrorName = "node_textfile_scrape_error";

// Closes a descriptor at the end of its scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// One text file that was read and parsed.
struct Loaded {
  std::string path;
  TextfileCollector::Stamp stamp;
  TextFile file;
};

// A family of the scrape, gathered from the files that hold it, in name order.
struct Merged {
  const TextFamily* first;  // fixes the name, type and label names
  const std::string* first_path;
  const std::string* help = nullptr;  // from the first file with a HELP line
  std::vector<const TextFamily*> parts;
  // The label values of every sample taken so far, joined; made only once a
  // second file brings the family, as only then can a sample repeat.
  std::unordered_set<std::string> keys;
};

std::string SampleKey(std::span<const std::string> values) {
  std::string key;
  for (const std::string& v : values) {
    key += v;
    key.push_back('\xff');  // a byte that UTF-8 never holds
  }
  return key;
}

// The families of the files taken so far; a file is checked against them
// whole before any of its families joins.
class Merger {
 public:
  explicit Merger(const metrics::SampleSink& sink) : sink_(sink) {}

  // Why the file cannot join, or nothing when it can.
  std::optional<std::string> Check(const Loaded& f) {
    for (const TextFamily& fam : f.file.families) {
      if (Own(fam.name))
        return fmt::format("family {} is one that korvane itself serves", fam.name);
      // A summary's or histogram's lines are named apart from its family:
      // none of those names may be a family of korvane or of another file.
      for (const std::string& series : SeriesNames(fam.name, fam.kind)) {
        if (Own(series)) {
          return fmt::format("{} {} writes {}, a family that korvane itself serves",
                             metrics::KindName(fam.kind), fam.name, series);
        }
        if (const auto other = merged_.find(series); other != merged_.end()) {
          return fmt::format("{} {} writes {}, a family of {}", metrics::KindName(fam.kind),
                             fam.name, series, *other->second.first_path);
        }
      }
      if (const auto writer = written_.find(fam.name); writer != written_.end()) {
        const Merged& m = *writer->second;
        return fmt::format("family {} is a name that {} {} of {} writes", fam.name,
                           metrics::KindName(m.first->kind), m.first->name, *m.first_path);
      }
      const auto it = merged_.find(fam.name);
      if (it == merged_.end()) continue;
      Merged& m = it->second;
      if (fam.kind != m.first->kind) {
        return fmt::format("family {} is {} here but {} in {}", fam.name,
                           metrics::KindName(fam.kind), metrics::KindName(m.first->kind),
                           *m.first_path);
      }
      if (fam.has_help && m.help && fam.help != *m.help) {
        return fmt::format("the help of family {} differs from the one in an earlier file",
                           fam.name);
      }
      if (fam.label_names != m.first->label_names) {
        return fmt::format("the label names of family {} differ from those in {}", fam.name,
                           *m.first_path);
      }
      if (m.keys.empty()) {
        for (const TextFamily* part : m.parts) {
          for (size_t i = 0; i < part->size(); ++i) m.keys.insert(SampleKey(part->LabelValues(i)));
        }
      }
      for (size_t i = 0; i < fam.size(); ++i) {
        if (m.keys.contains(SampleKey(fam.LabelValues(i)))) {
          return fmt::format("a sample of family {} repeats one of an earlier file", fam.name);
        }
      }
    }
    return std::nullopt;
  }

  // Takes a file that Check has passed; it must outlive the merger.
  void Take(const Loaded& f) {
    for (const TextFamily& fam : f.file.families) {
      auto [it, inserted] = merged_.try_emplace(fam.name, Merged{&fam, &f.path, nullptr, {}, {}});
      Merged& m = it->second;
      if (inserted) {
        for (std::string& series : SeriesNames(fam.name, fam.kind))
          written_.emplace(std::move(series), &m);
      }
      if (!m.help && fam.has_help) m.help = &fam.help;
      if (!inserted && !m.keys.empty()) {
        for (size_t i = 0; i < fam.size(); ++i) m.keys.insert(SampleKey(fam.LabelValues(i)));
      }
      m.parts.push_back(&fam);
    }
  }

  // Sends every family, each with a descriptor made for this scrape.
  void Send(metrics::SampleSink& sink) const {
    std::vector<std::string_view> values;
    for (const auto& [name, m] : merged_) {
      const metrics::DescPtr desc =
          metrics::NewDesc("", "", name, m.help ? *m.help : "", m.first->label_names);
      for (const TextFamily* part : m.parts) {
        for (size_t i = 0; i < part->size(); ++i) {
          const auto labels = part->LabelValues(i);
          values.assign(labels.begin(), labels.end());
          if (metrics::IsDistribution(part->kind)) {
            sink.EmitDistribution(desc, part->distributions[i], values);
          } else {
            sink.EmitWithLabels(desc, part->kind, part->values[i], values);
          }
        }
      }
    }
  }

 private:
  // Whether korvane serves a family of that name itself: this collector's own,
  // or one that a collector before it sent in this scrape.
  bool Own(std::string_view name) const {
    return name == kMtimeName || name == kScrapeErrorName || sink_.HasFamily(name);
  }

  const metrics::SampleSink& sink_;
  // Keyed by views of the names in the files, which outlive the merger.
  std::unordered_map<std::string_view, Merged> merged_;
  // The names that the summaries and histograms taken write besides their
  // own, and the family that writes each.
  std::unordered_map<std::string, const Merged*> written_;
};

TextfileCollector::Stamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

TextfileCollector::TextfileCollector(std::string directory)
    : dir_(std::move(directory)),
      mtime_(metrics::NewDesc(kNamespace, "textfile", "mtime_seconds",
                              "Modification time of each text file read, in seconds since the "
                              "epoch.",
                              {"file"})),
      scrape_error_(metrics::NewDesc(kNamespace, "textfile", "scrape_error",
                                     "1 if a text file or the folder could not be read or was "
                                     "left out, 0 otherwise.")),
      logger_(logging::Default()) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::unique_ptr<TextfileCollector> NewTextfileCollector(std::string_view directory) {
  return std::make_unique<TextfileCollector>(
      std::string(directory.empty() ? kDefaultTextfileDirectory : directory));
}

void TextfileCollector::Collect(metrics::SampleSink& sink) const {
  std::vector<Note> notes;
  bool failed = false;
  auto note = [&](std::string path, const Stamp& stamp, std::string text, bool fails = true) {
    failed = failed || fails;
    notes.push_back({std::move(path), stamp, std::move(text), fails});
  };

  std::vector<std::string> names;
  const int dir_fd = OpenReadOnly(dir_.c_str(), O_DIRECTORY);
  const FdCloser dir_closer(dir_fd);
  if (dir_fd < 0 || ListOpenDirectory(dir_fd, names) != 0) {
    const int err = errno;
    note(dir_, Stamp{.size = err}, PathError(dir_fd < 0 ? "open" : "read", dir_, err).text());
    names.clear();
  }
  std::erase_if(names, [](const std::string& n) {
    // As the shell's *.prom would: hidden names are not among them.
    return n.size() <= 5 || !n.ends_with(".prom") || n.front() == '.';
  });
  std::sort(names.begin(), names.end());

  std::vector<Loaded> loaded;
  loaded.reserve(names.size());  // the merger keeps pointers into it
  std::vector<std::pair<std::string, double>> mtimes;
  std::string data;
  for (const std::string& name : names) {
    std::string path = dir_ == "/" ? "/" + name : dir_ + "/" + name;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is
    // found out by fstat on the descriptor and never read.
    const int fd = RetryOnEintr([&] {
      return ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    });
    const FdCloser closer(fd);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      const int err = errno;
      // Gone since the listing (a rename in progress) is no fault; a link to
      // nothing is.
      if (err == ENOENT && ::faccessat(dir_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      note(path, Stamp{.size = err}, PathError("open", path, err).text());
      continue;
    }
    const Stamp stamp = StampOf(st);
    if (!S_ISREG(st.st_mode)) {
      note(path, stamp, "not a regular file: skipped", false);
      continue;
    }
    mtimes.emplace_back(path, static_cast<double>(st.st_mtim.tv_sec) +
                                  static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
    if (static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes) {
      note(path, stamp, fmt::format("larger than {} bytes: left out", kMaxTextFileBytes));
      continue;
    }
    data.clear();
    if (ReadToEnd(fd, data, kMaxTextFileBytes + 1, ReadFrom::Position) != 0) {
      const int err = errno;
      note(path, stamp, PathError("read", path, err).text());
      continue;
    }
    if (data.size() > kMaxTextFileBytes) {
      note(path, stamp, fmt::format("larger than {} bytes: left out", kMaxTextFileBytes));
      continue;
    }
    Result<TextFile> parsed = ParseTextFile(data);
    if (!parsed) {
      note(path, stamp, "left out: " + parsed.error().text());
      continue;
    }
    if (parsed->had_timestamps) {
      note(path, stamp, "time stamps on samples dropped: korvane serves none", false);
    }
    loaded.push_back({std::move(path), stamp, std::move(*parsed)});
  }

  Merger merger(sink);
  for (const Loaded& f : loaded) {
    if (auto why = merger.Check(f)) {
      // A file with a time stamp warning and a failure shows the failure.
      std::erase_if(notes, [&](const Note& n) { return n.path == f.path; });
      note(f.path, f.stamp, "left out: " + *why);
      continue;
    }
    merger.Take(f);
  }
  merger.Send(sink);
  for (const auto& [path, seconds] : mtimes) {
    sink.Emit(mtime_, metrics::ValueKind::Gauge, seconds, {path});
  }
  sink.Emit(scrape_error_, metrics::ValueKind::Gauge, failed ? 1 : 0);
  LogChanges(notes);
  if (failed) sink.Failed();
}

void TextfileCollector::LogChanges(const std::vector<Note>& notes) const {
  std::map<std::string, Logged> now;
  MutexLock lock(mu_);
  for (const Note& n : notes) {
    const auto old = logged_.find(n.path);
    if (old == logged_.end() || !(old->second.stamp == n.stamp) || old->second.text != n.text) {
      logger_.Log(n.failed ? logging::SlogLevel::Error : logging::SlogLevel::Warn,
                  n.failed ? "text file not served" : "text file",
                  {{"file", n.path}, {"reason", n.text}});
    }
    now.insert_or_assign(n.path, Logged{n.stamp, n.text});
  }
  logged_ = std::move(now);
}

}  // namespace korvane::collectors
