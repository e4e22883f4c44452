// What the collectors share: the first part of every metric name they send,
// and the opening of the mount points a collector reads, at its construction.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "logging/default_logger.h"
#include "procfs/fs.h"

namespace korvane::collectors {

// "node_load1"
inline constexpr std::string_view kNamespace = "node";

// Open /proc (NewProcFS) or /sys (NewFS) under the roots. On failure they
// log "failed to open procfs" or "failed to open sysfs" at error level, with
// the error, and return nothing: the collector is then left out.
inline std::optional<procfs::FS> OpenProcFS(const procfs::Roots& roots) {
  auto fs = procfs::NewProcFS(roots.proc);
  if (!fs) {
    logging::Default().Error("failed to open procfs", {{"error", fs.error()}});
    return std::nullopt;
  }
  return std::move(*fs);
}
inline std::optional<procfs::FS> OpenSysFS(const procfs::Roots& roots) {
  auto fs = procfs::NewFS(roots.sys);
  if (!fs) {
    logging::Default().Error("failed to open sysfs", {{"error", fs.error()}});
    return std::nullopt;
  }
  return std::move(*fs);
}

}  // namespace korvane::collectors
