// Helpers for the collector tests: a sink that records samples, a capture of
// the default logger, scratch kernel trees and a plain rendering of samples.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/quote.h"
#include "collectors/device_filter.h"
#include "collectors/register.h"
#include "logging/default_logger.h"
#include "metrics/gather.h"
#include "metrics/metric.h"
#include "metrics/registry.h"
#include "procfs/fs.h"

namespace korvane::collectors {

class RecordingSink : public metrics::SampleSink {
 public:
  void Send(metrics::Sample s) override { samples.push_back(std::move(s)); }
  void Failed() override { ++failures; }
  std::vector<metrics::Sample> samples;
  std::vector<std::string> refused;  // why samples were left out
  int failures = 0;                  // sources the collector could not read

 protected:
  void Refused(const Error& error) override { refused.push_back(error.text()); }
};

using metrics::KindName;

// name{label="value",...} value, or for a summary or histogram
// name{label="value",...} count=N sum=S [bound or quantile:value ...]
inline std::string SampleLine(const metrics::Sample& s) {
  std::string out = s.name();
  if (!s.labels().empty()) {
    out += '{';
    for (size_t i = 0; i < s.labels().size(); ++i) {
      if (i) out += ',';
      out += fmt::format("{}={}", s.labels()[i].name, Quote(s.labels()[i].value));
    }
    out += '}';
  }
  const metrics::Distribution* d = s.distribution();
  if (d == nullptr) {
    out += fmt::format(" {}", s.value());
    return out;
  }
  out += fmt::format(" count={} sum={} [", d->count(), d->sum());
  const char* sep = "";
  for (const metrics::Bucket& b : d->buckets()) {
    out += fmt::format("{}{}:{}", sep, b.upper_bound, b.cumulative_count);
    sep = " ";
  }
  for (const metrics::Quantile& q : d->quantiles()) {
    out += fmt::format("{}{}:{}", sep, q.quantile, q.value);
    sep = " ";
  }
  out += ']';
  return out;
}

// The samples in send order, one line each, with kind and help.
inline std::vector<std::string> Lines(const std::vector<metrics::Sample>& samples) {
  std::vector<std::string> out;
  for (const auto& s : samples) {
    out.push_back(SampleLine(s) + " " + std::string(KindName(s.kind())) + " " +
                  Quote(s.desc().help()));
  }
  return out;
}

template <typename Collector>
std::vector<std::string> CollectLines(const Collector& c) {
  RecordingSink sink;
  c.Collect(sink);
  return Lines(sink.samples);
}

// A gathered scrape in a text form close to the exposition format.
inline std::string Render(const metrics::Gathered& g) {
  std::string out;
  for (const auto& f : g.families) {
    out +=
        fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name(), f.help(), f.name(), KindName(f.type));
    for (const auto& s : f.samples) out += SampleLine(s) + "\n";
  }
  return out;
}

// The family of that name in a gathered scrape, or null.
inline const metrics::MetricFamily* Family(const metrics::Gathered& g, std::string_view name) {
  for (const auto& f : g.families) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

// The value of a sample's label, empty when it has none of that name.
inline std::string Label(const metrics::Sample& s, std::string_view name) {
  for (const auto& l : s.labels()) {
    if (l.name == name) return l.value;
  }
  return "";
}

// Captures the lines of the default logger, without their time stamps.
class LogCapture {
 public:
  LogCapture() {
    logging::Default().SetSinkForTest([this](std::string_view l) {
      l.remove_prefix(std::min<size_t>(20, l.size()));  // "YYYY/MM/DD HH:MM:SS "
      if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { logging::Default().SetSinkForTest(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines;
};

// The line an error-level message with one "error" attribute logs.
inline std::string ErrorLine(std::string_view msg, std::string_view error) {
  return fmt::format("ERROR {} error={}", msg, Quote(error));
}

// A scratch tree with proc/ and sys/ below it, removed when the test ends.
class TempTree {
 public:
  TempTree() {
    static int counter = 0;
    root_ = ::testing::TempDir() + "korvane_tree_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ + "/proc");
    std::filesystem::create_directories(root_ + "/sys");
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Writes a file at a path relative to the tree's root ("proc/stat").
  const TempTree& Write(const std::string& rel, std::string_view content) const {
    const std::filesystem::path p = root_ + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return *this;
  }
  procfs::Roots roots() const { return {root_ + "/proc", root_ + "/sys"}; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

inline procfs::Roots FixtureRoots() {
  return {std::string(KORVANE_SOURCE_DIR) + "/testdata/proc",
          std::string(KORVANE_SOURCE_DIR) + "/testdata/sys"};
}

// The fixture /proc with the /sys tree of a host that has CPU directories.
inline procfs::Roots SysHost() {
  return {FixtureRoots().proc, std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-host"};
}

// One scrape of every collector RegisterAll enrols under the roots; samples
// that cannot be built go to report.
inline metrics::Gathered GatherAll(const procfs::Roots& roots,
                                   metrics::BadSampleReport report = {}) {
  auto registry = std::make_shared<metrics::Registry>();
  RegisterAll(*registry, roots);
  metrics::ExpositionRegistry expo;
  expo.Register(registry);
  expo.OnBadSample(std::move(report));
  return expo.Gather();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One scrape of a single collector.
inline metrics::Gathered GatherOne(std::shared_ptr<const metrics::Metric> collector) {
  metrics::ExpositionRegistry expo;
  expo.Register(std::move(collector));
  return expo.Gather();
}

// The fixture trees of the disk and network collectors.
inline procfs::Roots DiskNetRoots() {
  return {std::string(KORVANE_SOURCE_DIR) + "/testdata/proc-disknet",
          std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-net"};
}

// A per-device collector, New...Collector(roots, filter), with the filter of
// the options given; null, after a test failure, when either fails.
template <typename NewCollector>
std::shared_ptr<const metrics::Metric> WithDeviceOptions(NewCollector make,
                                                         const procfs::Roots& roots,
                                                         std::string_view include,
                                                         std::string_view exclude,
                                                         std::string_view default_exclude = "") {
  auto filter = DeviceFilter::New(include, exclude, default_exclude);
  EXPECT_TRUE(filter) << filter.error().message;
  if (!filter) return nullptr;
  auto c = make(roots, *filter);
  EXPECT_TRUE(c) << c.error().message;
  if (!c) return nullptr;
  return std::shared_ptr<const metrics::Metric>(std::move(*c));
}

// The values of a label over the samples of one family, or of all when
// family is empty.
inline std::set<std::string> LabelValues(const metrics::Gathered& g, std::string_view label,
                                         std::string_view family = "") {
  std::set<std::string> out;
  for (const auto& f : g.families) {
    if (!family.empty() && f.name() != family) continue;
    for (const auto& s : f.samples) {
      for (const auto& l : s.labels()) {
        if (l.name == label) out.insert(l.value);
      }
    }
  }
  return out;
}

// Compares a rendering with testdata/<rel>; KORVANE_UPDATE_GOLDEN=1 rewrites
// the file instead.
inline void ExpectGolden(const std::string& got, const std::string& rel) {
  const std::string path = std::string(KORVANE_SOURCE_DIR) + "/testdata/" + rel;
  if (std::getenv("KORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(got, ReadText(path)) << "golden: " << path << " (KORVANE_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace korvane::collectors
