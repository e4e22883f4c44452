// What the per-device collectors (disks, network interfaces) share.
// DeviceFilter: which devices a collector leaves out, from the options
// device-include and device-exclude and a collector's own default exclusion;
// it serves the file-system collector's exclusions of mount points and
// file-system types too.
// Every expression is RE2 syntax and must match the whole name. An immutable
// value, cheap to copy (the compiled expressions are shared); Ignored is safe
// from any thread. SortByDevice and ReadDeviceLines: one scrape's devices of
// a file with a line per device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/read.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace korvane::collectors {

class DeviceFilter {
 public:
  // Ignores nothing.
  DeviceFilter() = default;

  // An empty text stands for an option not given. With include, only the
  // names it matches are kept; with exclude, the names it matches are left
  // out; with neither, those default_exclude matches (none when it is empty).
  // Errors, for the caller to put its collector in front of
  // ("collector diskstats: ..."):
  //   device-include and device-exclude are mutually exclusive
  //   device-exclude: invalid regular expression "(": missing ): (
  // (the same with device-include, or "default device exclusion").
  static Result<DeviceFilter> New(std::string_view include, std::string_view exclude,
                                  std::string_view default_exclude);

  // Leaves out the names exclude matches, or, when it is empty, those
  // default_exclude matches (none when both are empty). Error:
  //   <option>: invalid regular expression "(": missing ): (
  // ("default <option>: ..." for the default).
  static Result<DeviceFilter> Exclusion(std::string_view option, std::string_view exclude,
                                        std::string_view default_exclude);

  bool Ignored(std::string_view name) const;

 private:
  std::shared_ptr<const re2::RE2> include_;  // null: every name is kept
  std::shared_ptr<const re2::RE2> exclude_;  // null: no name is left out
};

// Sorts one scrape's records (anything with a std::string member `device`)
// by device name and keeps only the first record of each name, calling
// on_duplicate(name) for each one dropped. The kernel never repeats a name,
// but two samples with the same labels would fail the whole scrape.
template <typename Record, typename OnDuplicate>
void SortByDevice(std::vector<Record>& records, OnDuplicate&& on_duplicate) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.device < b.device; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept > 0 && records[i].device == records[kept - 1].device) {
      on_duplicate(records[i].device);
      continue;
    }
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

// The records of one scrape of a file with a line per device after
// header_lines lines (name: "/proc/diskstats", for the log). parse(line)
// gives a Result of a parsed line with a `device` view into the line; own
// turns one the filter keeps into a Record holding its own copies. Blank
// lines are skipped; records come sorted as SortByDevice leaves them. Logged
// at error level, and told to the sink as a failure: a failed open (no
// records), a bad line (left out), a failed read (the lines before it still
// count), a duplicate device.
template <typename Record, typename Parse, typename Own>
std::vector<Record> ReadDeviceLines(const std::string& path, std::string_view name,
                                    std::size_t header_lines, const DeviceFilter& filter,
                                    logging::DefaultLogger& logger, metrics::SampleSink& sink,
                                    Parse parse, Own own) {
  std::vector<Record> records;
  auto file = procfs::OpenFile(path);
  if (!file) {
    logger.Error("Error opening " + std::string(name), {{"error", file.error()}});
    sink.Failed();
    return records;
  }
  procfs::LineScanner lines(*file);
  std::string_view line;
  for (std::size_t n = 0; lines.Next(line); ++n) {
    if (n < header_lines || procfs::TrimSpace(line).empty()) continue;
    auto parsed = parse(line);
    if (!parsed) {
      logger.Error("Error parsing " + std::string(name), {{"error", parsed.error()}});
      sink.Failed();
      continue;
    }
    if (!filter.Ignored(parsed->device)) records.push_back(own(*parsed));
  }
  if (lines.error()) {
    logger.Error("Error reading " + std::string(name), {{"error", *lines.error()}});
    sink.Failed();
  }
  SortByDevice(records, [&](const std::string& device) {
    logger.Error("Duplicate device in " + std::string(name), {{"device", device}});
    sink.Failed();
  });
  return records;
}

}  // namespace korvane::collectors
