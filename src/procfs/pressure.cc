/*
 * Scans the text line by line, lets the first field of a line choose which total it sets, and
 * stores the number behind total= there. The first bad line ends the parse, and totals found
 * before it are not returned.
 */
#include "procfs/pressure.h"

#include <string>

#include "base/number.h"
#include "procfs/read.h"

namespace korvane::procfs {

Result<PressureTotals> ParsePressure(std::string_view file, std::string_view text) {
  constexpr std::string_view kTotal = "total=";
  PressureTotals totals;
  LineScanner lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    FieldScanner fields(line);
    std::string_view kind;
    if (!fields.Next(kind)) continue;
    std::optional<uint64_t>* slot = kind == "some"   ? &totals.some_us
                                    : kind == "full" ? &totals.full_us
                                                     : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value())
      return BadLineError(file, line, "a second " + std::string(kind) + " line");
    std::string_view field;
    // When the fields run out, field still holds the last one read, so its prefix is tested again
    // below.
    while (fields.Next(field) && !field.starts_with(kTotal)) {
    }
    if (!field.starts_with(kTotal)) return BadLineError(file, line, "no total");
    field.remove_prefix(kTotal.size());
    uint64_t us = 0;
    if (const NumError e = ParseUint64(field, 10, us); e != NumError::None) {
      return BadLineError(file, line, "total: " + NumErrorText(field, e).message);
    }
    *slot = us;
  }
  // Next gives false at the end and on an error alike; only error() tells them apart.
  if (lines.error()) return Error(std::string(file) + ": " + lines.error()->message);
  return totals;
}

}  // namespace korvane::procfs
