#include "procfs/meminfo.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/quote.h"
#include "procfs/number.h"
#include "procfs/read.h"

namespace korvane::procfs {

static_assert([] {
  for (size_t i = 1; i < kMeminfoKeys.size(); ++i) {
    if (!(kMeminfoKeys[i - 1] < kMeminfoKeys[i])) return false;
  }
  return true;
}(), "kMeminfoKeys must stay sorted");

int MeminfoKeyIndex(std::string_view key) {
  const auto it = std::lower_bound(kMeminfoKeys.begin(), kMeminfoKeys.end(), key);
  if (it == kMeminfoKeys.end() || *it != key) return -1;
  return static_cast<int>(it - kMeminfoKeys.begin());
}

namespace {

Error Wrapped(std::string inner) {
  return Error(std::string(kErrParsing) + ": " + std::move(inner));
}

// The line's own error, then the wrap every parse failure gets (exact
// texts, do not reword).
Error LineError(std::string_view what, std::string_view quoted) {
  std::string text(kErrParsing);
  text += ": ";
  text += what;
  text += ' ';
  AppendQuoted(text, quoted);
  return Wrapped(std::move(text));
}

}  // namespace

// MemTotal:        4020380 kB
// HugePages_Total:       0
Result<Meminfo> ParseMeminfo(std::string_view data) {
  Meminfo m;
  LineScanner lines(data);
  std::string_view line;
  while (lines.Next(line)) {
    FieldScanner fields(line);
    std::array<std::string_view, 3> f;
    size_t n = 0;
    std::string_view extra;
    while (n < f.size() && fields.Next(f[n])) ++n;
    const bool more = n == f.size() && fields.Next(extra);
    if (n < 2) return LineError("Malformed line", line);
    uint64_t number = 0;
    if (const NumError e = ParseUint64(f[1], 0, number); e != NumError::None) {
      return Wrapped(NumErrorText(f[1], e).message);
    }
    uint64_t bytes = number;
    if (more) return LineError("Malformed line", line);
    if (n == 3) {
      if (f[2] != "kB") return LineError("Unsupported unit in optional 3rd field", f[2]);
      // A count of kB that does not fit in 64 bits as bytes would wrap
      // around into a wrong small value.
      if (number > std::numeric_limits<uint64_t>::max() / 1024) {
        return Wrapped(NumErrorText(f[1], NumError::Range).message);
      }
      bytes = number * 1024;
    }
    if (const int i = MeminfoKeyIndex(f[0]); i >= 0) {
      m.number[static_cast<size_t>(i)] = number;
      m.bytes[static_cast<size_t>(i)] = bytes;
    }
  }
  // An overlong line ends the parse without an error: what was read stands.
  return m;
}

Result<Meminfo> ReadMeminfo(const FS& proc) {
  auto data = ReadFile(proc.Path("meminfo"));
  if (!data) return std::move(data).error();
  return ParseMeminfo(*data);
}

}  // namespace korvane::procfs
