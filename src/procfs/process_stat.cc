/*
 * Picks six numbers out of a stat line in one forward pass, counting the fields behind the command
 * name and matching the count against a table. The walk stops once rss is stored, so later fields
 * are never looked at.
 */
#include "procfs/process_stat.h"

#include <string>

#include "base/number.h"
#include "procfs/read.h"

namespace korvane::procfs {

Result<ProcessStat> ParseProcessStat(std::string_view data, std::string_view path) {
  const std::string lead = std::string(path) + ": ";
  const std::size_t close = data.rfind(')');
  if (close == std::string_view::npos)
    return Error(lead + "no closing parenthesis after the command name");
  // Field 3 (the state) is the first after the name; the fields read are
  // numbered as proc(5) numbers them.
  struct Wanted {
    int number;
    std::string_view name;
    uint64_t ProcessStat::*field;
  };
  // Keep the numbers ascending: the count never goes back, so an entry out of order would never
  // match.
  static constexpr Wanted kWanted[] = {
      {14, "utime", &ProcessStat::utime},         {15, "stime", &ProcessStat::stime},
      {20, "num_threads", &ProcessStat::threads}, {22, "starttime", &ProcessStat::starttime},
      {23, "vsize", &ProcessStat::vsize},         {24, "rss", &ProcessStat::rss},
  };
  ProcessStat out;
  FieldScanner fields(data.substr(close + 1));
  std::string_view field;
  // The pid and the name are fields 1 and 2, so the first increment gives 3.
  int number = 2;
  const Wanted* next = std::begin(kWanted);
  while (next != std::end(kWanted) && fields.Next(field)) {
    if (++number != next->number) continue;
    if (const NumError e = ParseUint64(field, 10, out.*(next->field)); e != NumError::None)
      return NumErrorText(field, e, lead + std::string(next->name) + ": ");
    ++next;
  }
  // number is now the last field present: a line ending at stime reports 15.
  if (next != std::end(kWanted))
    return Error(lead + "too few fields (" + std::to_string(number) + ")");
  return out;
}

}  // namespace korvane::procfs
