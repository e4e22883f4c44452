#include "procfs/mountinfo.h"

#include <array>
#include <optional>
#include <utility>

#include "base/quote.h"

namespace korvane::procfs {
namespace {

constexpr bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // At most \377: a larger value is no byte, so no escape the kernel made.
    if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += c;
  }
  return out;
}

bool HasReadOnlyOption(std::string_view options) {
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == "ro") return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// mount ID, parent ID, major:minor, root, mount point, mount options, zero or
// more optional fields ("shared:1", "master:1"), "-", type, source, the file
// system's options.
Status ParseMountInfo(LineScanner& lines, std::vector<MountInfo>& out) {
  std::optional<Error> malformed;
  std::string_view line;
  while (lines.Next(line)) {
    FieldScanner fields(line);
    std::array<std::string_view, 6> head;
    bool ok = true;
    for (auto& f : head) ok = ok && fields.Next(f);
    std::string_view f;
    bool separated = false;
    while (ok && fields.Next(f)) {
      if (f == "-") {
        separated = true;
        break;
      }
    }
    std::array<std::string_view, 3> tail;
    ok = ok && separated;
    for (auto& t : tail) ok = ok && fields.Next(t);
    if (!ok) {
      if (!malformed) malformed = Error("malformed mountinfo line " + Quote(line));
      continue;
    }
    out.push_back(MountInfo{UnescapeMountField(head[4]), std::string(head[5]),
                            UnescapeMountField(tail[0]), UnescapeMountField(tail[1]),
                            std::string(tail[2])});
  }
  if (lines.error()) return *lines.error();
  if (malformed) return std::move(*malformed);
  return {};
}

}  // namespace korvane::procfs
