/*
 * Splits a line into at most 20 fields, lets their number decide how many statistics are
 * converted, and stops with an error at the first bad one.
 */
#include "procfs/diskstats.h"

#include <string>

#include "base/number.h"
#include "procfs/read.h"

namespace korvane::procfs {

Result<DiskStats> ParseDiskStatsLine(std::string_view line) {
  DiskStats d;
  FieldScanner fields(line);
  std::array<std::string_view, 3 + kDiskStatFieldCount> f;
  // Fields after the 20th are a later kernel's and are not looked at.
  std::size_t n = 0;
  while (n < f.size() && fields.Next(f[n])) ++n;
  if (n < 14) {
    return BadLineError("diskstats", line, std::to_string(n) + " fields, want at least 14");
  }
  // Three fields are ids, so 18 means 15 statistics. In-between counts round down: 17 fields give
  // 11, and the rest are never converted.
  d.count = n >= 20 ? 17 : n >= 18 ? 15 : 11;
  uint64_t number = 0;
  // Only a check: the converted number is dropped and the text is kept.
  for (std::size_t i = 0; i < 2; ++i) {
    if (const NumError e = ParseUint64(f[i], 10, number); e != NumError::None) {
      return BadLineError("diskstats", line,
                          (i == 0 ? "major: " : "minor: ") + NumErrorText(f[i], e).message);
    }
  }
  d.major = f[0];
  d.minor = f[1];
  d.device = f[2];
  for (std::size_t i = 0; i < d.count; ++i) {
    if (const NumError e = ParseUint64(f[3 + i], 10, d.stats[i]); e != NumError::None) {
      return BadLineError(
          "diskstats", line,
          "field " + std::to_string(i + 1) + ": " + NumErrorText(f[3 + i], e).message);
    }
  }
  return d;
}

}  // namespace korvane::procfs
