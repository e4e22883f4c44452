/*
 * Turns one interface line into a NetDevStats, with the name taken before the first colon and the
 * 16 decimal values after it, or returns an error that quotes what is wrong.
 */
#include "procfs/netdev.h"

#include <string>

#include "base/number.h"
#include "procfs/read.h"

namespace korvane::procfs {

Result<NetDevStats> ParseNetDevLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return BadLineError("net/dev", line, "no ':' after the interface name");
  }
  NetDevStats d;
  d.device = TrimSpace(line.substr(0, colon));
  if (d.device.empty()) return BadLineError("net/dev", line, "no interface name");
  // Cutting at the colon also splits a line with no space after it, such as "eth0:123".
  FieldScanner fields(line.substr(colon + 1));
  std::string_view f;
  std::size_t n = 0;
  while (fields.Next(f)) {
    // Checked before the parse, so a 17th field is never written past the array.
    if (n == d.values.size()) return BadLineError("net/dev", line, "more than 16 values");
    if (const NumError e = ParseUint64(f, 10, d.values[n]); e != NumError::None) {
      return BadLineError("net/dev", line,
                          "value " + std::to_string(n + 1) + ": " + NumErrorText(f, e).message);
    }
    ++n;
  }
  if (n < d.values.size()) {
    return BadLineError("net/dev", line, std::to_string(n) + " values, want 16");
  }
  return d;
}

}  // namespace korvane::procfs
