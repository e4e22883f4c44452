#include "procfs/meminfo.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/number.h"
#include "base/quote.h"
#include "procfs/read.h"

namespace korvane::procfs {

namespace {

// Every line of the file is looked up, so the keys sit in a small hash
// table built at compile time: a cheap hash and usually one compare a line.
constexpr size_t kSlots = 256;

// Length and three bytes tell the known keys nearly apart; probing settles
// the rest, and the key compare decides.
constexpr uint32_t KeyHash(std::string_view key) {
  if (key.size() < 2) return static_cast<uint32_t>(key.size());
  const auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(key[i]));
  };
  return static_cast<uint32_t>(key.size()) * 37u + b(0) * 5u + b(key.size() / 2) * 3u +
         b(key.size() - 2);
}

constexpr std::array<int8_t, kSlots> kKeySlots = [] {
  std::array<int8_t, kSlots> slots{};
  for (auto& s : slots) s = -1;
  for (size_t i = 0; i < std::size(kMeminfoFields); ++i) {
    size_t at = KeyHash(kMeminfoFields[i].key) % kSlots;
    while (slots[at] >= 0) at = (at + 1) % kSlots;
    slots[at] = static_cast<int8_t>(i);
  }
  return slots;
}();

}  // namespace

int MeminfoKeyIndex(std::string_view key) {
  for (size_t at = KeyHash(key) % kSlots;; at = (at + 1) % kSlots) {
    const int i = kKeySlots[at];
    if (i < 0) return -1;
    if (kMeminfoFields[static_cast<size_t>(i)].key == key) return i;
  }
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
    // A leading 0 would make the number octal, so only that needs the
    // general parser besides the odd prefix.
    const bool plain = f[1][0] != '0' || f[1].size() == 1;
    if (!(plain && ParseShortDecimal(f[1], number))) {
      if (const NumError e = ParseUint64(f[1], 0, number); e != NumError::None) {
        return Wrapped(NumErrorText(f[1], e).message);
      }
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
