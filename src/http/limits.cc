#include "http/limits.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "base/number.h"
#include "base/quote.h"

namespace korvane::http {
namespace {

// A derived cap never goes beyond this: the open-file limit is often in the
// hundreds of thousands, and each connection costs memory too (about 8 KiB
// waiting for its request, measured), so this bounds a flood's cost to some
// 32 MiB. A host has a handful of scrapers; the setting may go higher.
constexpr std::size_t kMaxDerivedConnections = 4096;

// "readHeaderTimeout (--web.read-header-timeout)": how an error names a
// setting, since either place may have set it.
std::string Setting(std::string_view key, std::string_view flag) {
  return fmt::format("{} (--{})", key, flag);
}

Result<std::chrono::nanoseconds> PositiveDuration(std::string_view text, std::string_view key,
                                                  std::string_view flag) {
  const std::string lead = fmt::format("invalid {} {}: ", Setting(key, flag), Quote(text));
  Result<std::chrono::nanoseconds> d = ParseDuration(text);
  if (!d) return Error(lead + d.error().text());
  if (d->count() <= 0) return Error(lead + "it must be longer than zero");
  return d;
}

}  // namespace

std::size_t ConnectionCapFor(std::uint64_t open_files, std::size_t kernel_files) {
  const std::uint64_t reserve = std::uint64_t{kernel_files} + kReservedDescriptors;
  const std::uint64_t left = open_files > reserve ? open_files - reserve : 0;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(left, kMinConnections, kMaxDerivedConnections));
}

std::uint64_t OpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return rl.rlim_cur;
}

std::size_t ConnectionCap(const ConnectionLimits& limits) {
  if (limits.MaxConnections != 0) return limits.MaxConnections;
  return ConnectionCapFor(OpenFileLimit(), limits.KernelFileDescriptors);
}

Result<ConnectionLimits> ParseConnectionLimits(const WrittenLimits& written,
                                               std::size_t kernel_files) {
  ConnectionLimits limits;
  limits.KernelFileDescriptors = kernel_files;
  auto header =
      PositiveDuration(written.ReadHeaderTimeout, "readHeaderTimeout", "web.read-header-timeout");
  if (!header) return header.error();
  limits.ReadHeaderTimeout = *header;
  auto idle = PositiveDuration(written.IdleTimeout, "idleTimeout", "web.idle-timeout");
  if (!idle) return idle.error();
  limits.IdleTimeout = *idle;
  auto write = PositiveDuration(written.WriteTimeout, "writeTimeout", "web.write-timeout");
  if (!write) return write.error();
  limits.WriteTimeout = *write;
  std::uint64_t count = 0;
  if (ParseUint64(written.MaxConnections, 10, count) != NumError::None ||
      count > std::numeric_limits<std::size_t>::max()) {
    return Error(fmt::format(
        "invalid {} {}: it must be 0 (derived from the open-file limit) or a positive whole "
        "number",
        Setting("maxConnections", "web.max-connections"), Quote(written.MaxConnections)));
  }
  limits.MaxConnections = static_cast<std::size_t>(count);
  return limits;
}

}  // namespace korvane::http
