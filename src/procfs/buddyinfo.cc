/*
 * Turns buddyinfo text into a list of zones and one flat array of counts. Reading from procfs and
 * parsing a string both just wrap their input in a LineScanner and share one line-by-line parser.
 * The first bad line ends the parse with an error, so no partial result is returned.
 */
#include "procfs/buddyinfo.h"

#include <cmath>
#include <cstdio>

#include "base/fixed_texts.h"
#include "base/number.h"
#include "base/quote.h"

namespace korvane::procfs {

// NaN and infinities are spelled out first because printf would write them in lower case. The
// largest double takes 309 digits before the point, so 512 bytes hold any value.
std::string FormatF(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

namespace {

std::string_view TrimComma(std::string_view s) {
  if (!s.empty() && s.back() == ',') s.remove_suffix(1);
  return s;
}

}  // namespace

// Node 0, zone   Normal   2062   1066    883    974    644    453    291    133     63     16 407
Result<BuddyInfo> ParseBuddyInfo(LineScanner& lines) {
  BuddyInfo info;
  // Room for a typical host (a few nodes of up to four zones, 11 orders), so
  // that lines do not grow the arrays one by one.
  std::vector<std::string_view> fields;
  fields.reserve(32);
  info.zones.reserve(8);
  std::string_view line;
  bool first = true;
  while (lines.Next(line)) {
    const std::size_t n = SplitFields(line, fields);
    if (n < 4) {
      std::vector<std::string> found(fields.begin(), fields.end());
      return Error(std::string(kErrParsing) + ": Invalid number of fields, found: " + ListV(found));
    }
    // The example line above splits into 15 fields, so it has 11 counts.
    const std::size_t counts = n - 4;
    // Equal line lengths keep the flat array addressable: zone z's count i is at z *
    // orders_per_zone + i.
    if (first) {
      info.orders_per_zone = counts;
      info.counts.reserve(counts * info.zones.capacity());
      first = false;
    } else if (counts != info.orders_per_zone) {
      return Error(std::string(kErrParsing) +
                   ": mismatch in number of buddyinfo buckets, previous count " +
                   std::to_string(info.orders_per_zone) + ", new count " + std::to_string(counts));
    }
    info.zones.push_back(
        BuddyZone{std::string(TrimComma(fields[1])), std::string(TrimComma(fields[3]))});
    for (std::size_t i = 4; i < n; ++i) {
      double v = 0;
      if (const NumError e = ParseFloat64(fields[i], v); e != NumError::None) {
        return Error(std::string(kErrParsing) + ": " +
                     std::string(fixed_texts::kBuddyInfoBadCount) + ": " + FormatF(v) + ": " +
                     NumErrorText(fields[i], e).message);
      }
      info.counts.push_back(v);
    }
  }
  // Next also returns false when reading fails, so without this check a truncated read would pass
  // as complete. Empty input gives no zones and no error.
  if (lines.error()) return *lines.error();
  return info;
}

Result<BuddyInfo> ParseBuddyInfo(std::string_view data) {
  LineScanner lines(data);
  return ParseBuddyInfo(lines);
}

Result<BuddyInfo> ReadBuddyInfo(const FS& proc) {
  auto file = OpenFile(proc.Path("buddyinfo"));
  if (!file) return std::move(file).error();
  LineScanner lines(*file);
  return ParseBuddyInfo(lines);
}

}  // namespace korvane::procfs
