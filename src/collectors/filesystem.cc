#include "collectors/filesystem.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "base/number.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "collectors/common.h"
#include "procfs/read.h"

namespace korvane::collectors {
namespace {

constexpr std::string_view kSubsystem = "filesystem";

// "collector filesystem: <option>: <what>" (what names the option itself).
Error OptionError(std::string_view what) {
  return Error("collector filesystem: " + std::string(what));
}

// Whether path is prefix or lies below it; prefix is not "/".
bool AtOrBelow(std::string_view path, std::string_view prefix) {
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// One file system to report: its labels and where this process reaches it.
struct Mount {
  std::string device;
  std::string fs_type;
  std::string mount_point;  // as the host names it
  std::string stat_path;
  bool read_only = false;
};

}  // namespace

FilesystemCollector::FilesystemCollector(const procfs::Roots& roots, std::string rootfs,
                                         DeviceFilter mount_points_exclude,
                                         DeviceFilter fs_types_exclude,
                                         std::chrono::nanoseconds mount_timeout)
    : pid1Table_(procfs::UncheckedFS(roots.proc).Path("1/mountinfo")),
      selfTable_(procfs::UncheckedFS(roots.proc).Path("self/mountinfo")),
      rootfs_(std::move(rootfs)),
      mountPointsExclude_(std::move(mount_points_exclude)),
      fsTypesExclude_(std::move(fs_types_exclude)),
      mountTimeoutText_(FormatDuration(mount_timeout)),
      statfs_(mount_timeout),
      logger_(logging::Default()) {
  const std::vector<std::string> labels = {"device", "fstype", "mountpoint"};
  const auto desc = [&](std::string_view name, std::string help) {
    return metrics::NewDesc(kNamespace, kSubsystem, name, std::move(help), labels);
  };
  size_ = desc("size_bytes", "Size of the file system in bytes.");
  free_ =
      desc("free_bytes", "Free space of the file system in bytes, the reserved blocks included.");
  avail_ =
      desc("avail_bytes", "Space of the file system in bytes that unprivileged users may use.");
  files_ = desc("files", "Number of file nodes (inodes) of the file system.");
  filesFree_ = desc("files_free", "Number of free file nodes (inodes) of the file system.");
  readonly_ = desc("readonly", "1 when the file system itself is read-only, else 0.");
  deviceError_ = desc("device_error",
                      "1 when the file system gave no statistics (an error or no answer in time).");
}

Status FilesystemCollector::readMountTable(std::vector<procfs::MountInfo>& out) const {
  out.clear();
  auto file = procfs::OpenFile(pid1Table_);
  if (!file) file = procfs::OpenFile(selfTable_);
  if (!file) return std::move(file).error();
  procfs::LineScanner lines(*file);
  return procfs::ParseMountInfo(lines, out);
}

namespace {

// The file systems to report, in the table's order, one per mount point.
//
// The table names mount points either as this process sees them or, when it
// is the table of the host's pid 1 read through the host's /proc, as the
// host does. With the host's root reached at the rootfs path ("/host/root"
// in a container), the two differ: in this process's own table the host's
// mounts lie under the rootfs path (and the container's own mounts outside
// it are not the host's), while the host's table names them from its root.
// Either way the mountpoint label is the host's path and statfs goes to the
// rootfs path joined with it.
std::vector<Mount> MountsToReport(const std::vector<procfs::MountInfo>& table,
                                  const std::string& rootfs,
                                  const DeviceFilter& mount_points_exclude,
                                  const DeviceFilter& fs_types_exclude) {
  const bool whole_root = rootfs == "/";
  const bool own_table =
      whole_root || std::any_of(table.begin(), table.end(), [&](const procfs::MountInfo& m) {
        return AtOrBelow(m.mount_point, rootfs);
      });
  std::vector<Mount> out;
  std::unordered_map<std::string, std::size_t> at;  // mount point -> index in out
  for (const procfs::MountInfo& m : table) {
    Mount mount{ToValidUTF8(m.source),
                ToValidUTF8(m.fs_type),
                {},
                {},
                procfs::HasReadOnlyOption(m.super_options)};
    if (whole_root) {
      mount.stat_path = m.mount_point;
      mount.mount_point = ToValidUTF8(m.mount_point);
    } else if (own_table) {
      if (!AtOrBelow(m.mount_point, rootfs)) continue;
      const std::string_view host = std::string_view(m.mount_point).substr(rootfs.size());
      mount.stat_path = m.mount_point;
      mount.mount_point = host.empty() ? "/" : ToValidUTF8(host);
    } else {
      mount.stat_path = m.mount_point == "/" ? rootfs : rootfs + m.mount_point;
      mount.mount_point = ToValidUTF8(m.mount_point);
    }
    // statfs of a path reaches the mount on top, which the table lists later:
    // it alone is reported, and it alone decides whether the point is left out.
    if (auto [it, fresh] = at.try_emplace(mount.mount_point, out.size()); fresh) {
      out.push_back(std::move(mount));
    } else {
      out[it->second] = std::move(mount);
    }
  }
  std::erase_if(out, [&](const Mount& m) {
    return mount_points_exclude.Ignored(m.mount_point) || fs_types_exclude.Ignored(m.fs_type);
  });
  return out;
}

}  // namespace

void FilesystemCollector::Collect(metrics::SampleSink& sink) const {
  std::vector<procfs::MountInfo> table;
  if (Status st = readMountTable(table); !st) {
    logger_.Error("Error reading the mount table", {{"error", st.error()}});
    sink.Failed();
  }
  const std::vector<Mount> mounts =
      MountsToReport(table, rootfs_, mountPointsExclude_, fsTypesExclude_);
  std::vector<std::string> paths;
  paths.reserve(mounts.size());
  for (const Mount& m : mounts) paths.push_back(m.stat_path);
  const std::vector<BoundedStatfs::Answer> answers = statfs_.StatAll(paths);

  using Outcome = BoundedStatfs::Outcome;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    const BoundedStatfs::Answer& a = answers[i];
    const auto emit = [&](const metrics::DescPtr& desc, double value) {
      sink.Emit(desc, metrics::ValueKind::Gauge, value, {m.device, m.fs_type, m.mount_point});
    };
    if (a.outcome == Outcome::kDone) {
      // Block counts are in fragments; old kernels leave the fragment size 0.
      const auto unit = static_cast<double>(a.stats.f_frsize ? a.stats.f_frsize : a.stats.f_bsize);
      emit(size_, static_cast<double>(a.stats.f_blocks) * unit);
      emit(free_, static_cast<double>(a.stats.f_bfree) * unit);
      emit(avail_, static_cast<double>(a.stats.f_bavail) * unit);
      emit(files_, static_cast<double>(a.stats.f_files));
      emit(filesFree_, static_cast<double>(a.stats.f_ffree));
    } else {
      // A failure at every scrape while the fault lasts; logged when it
      // begins, not at every scrape.
      sink.Failed();
      if (a.first) {
        switch (a.outcome) {
          case Outcome::kFailed:
            logger_.Error("Error getting file system statistics",
                          {{"mountpoint", m.mount_point},
                           {"error", PathError("statfs", m.stat_path, a.err_no)}});
            break;
          case Outcome::kNotStarted:
            logger_.Error("File system not asked: every statfs worker waits on a hung file system",
                          {{"mountpoint", m.mount_point}});
            break;
          default:
            logger_.Error(
                "File system did not answer statfs in time; not asked again until it answers",
                {{"mountpoint", m.mount_point}, {"timeout", mountTimeoutText_}});
            break;
        }
      }
    }
    emit(readonly_, m.read_only ? 1 : 0);
    emit(deviceError_, a.outcome == Outcome::kDone ? 0 : 1);
  }
}

Result<std::unique_ptr<FilesystemCollector>> NewFilesystemCollector(const procfs::Roots& roots,
                                                                    std::string rootfs,
                                                                    FilesystemOptions options) {
  if (rootfs.empty()) rootfs.push_back('/');
  if (rootfs.front() != '/') return OptionError("rootfs: not an absolute path: " + Quote(rootfs));
  rootfs = std::filesystem::path(rootfs).lexically_normal().string();
  while (rootfs.size() > 1 && rootfs.back() == '/') rootfs.pop_back();

  auto mount_points = DeviceFilter::Exclusion("mount-points-exclude", options.mount_points_exclude,
                                              kDefaultMountPointsExclude);
  if (!mount_points) return OptionError(mount_points.error().text());
  auto fs_types =
      DeviceFilter::Exclusion("fs-types-exclude", options.fs_types_exclude, kDefaultFSTypesExclude);
  if (!fs_types) return OptionError(fs_types.error().text());

  std::chrono::nanoseconds timeout = kDefaultMountTimeout;
  if (!options.mount_timeout.empty()) {
    auto d = ParseDuration(options.mount_timeout);
    if (!d) return OptionError("mount-timeout: " + d.error().text());
    if (d->count() <= 0) {
      return OptionError("mount-timeout: must be positive, not " + Quote(options.mount_timeout));
    }
    timeout = *d;
  }
  return std::make_unique<FilesystemCollector>(roots, std::move(rootfs), std::move(*mount_points),
                                               std::move(*fs_types), timeout);
}

}  // namespace korvane::collectors
