// FilesystemCollector: size, free space and file nodes of every mounted file
// system, from the mount table in /proc/<pid>/mountinfo and statfs(2) of each
// mount point. statfs runs on worker threads and is waited for only up to the
// mount timeout, so a hung file system (a dead NFS server, a stuck FUSE
// daemon) costs its own samples, not the scrape. Nothing is kept open under a
// mount point. Collect may run concurrently; the filters are immutable and
// the statfs workers guard their own state.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "collectors/bounded_statfs.h"
#include "collectors/device_filter.h"
#include "logging/default_logger.h"
#include "metrics/metric.h"
#include "procfs/fs.h"
#include "procfs/mountinfo.h"

namespace korvane::collectors {

// Mount points and file-system types left out unless the options say
// otherwise: kernel and container-internal mounts, which have no space to
// report or repeat what a real file system already reports. Each pattern
// matches a whole name.
inline constexpr std::string_view kDefaultMountPointsExclude =
    "/(dev|proc|run/credentials/.+|sys|var/lib/docker/.+|var/lib/containers/storage/.+)(/.*)?";
inline constexpr std::string_view kDefaultFSTypesExclude =
    "autofs|binfmt_misc|bpf|cgroup2?|configfs|debugfs|devpts|devtmpfs|fusectl|hugetlbfs|iso9660|"
    "mqueue|nsfs|overlay|proc|procfs|pstore|rpc_pipefs|securityfs|selinuxfs|squashfs|erofs|sysfs|"
    "tracefs";
inline constexpr std::chrono::seconds kDefaultMountTimeout{5};

// The collector's options as the operator wrote them; an empty text takes
// the default. The patterns are RE2 syntax and match the whole name: "/mnt"
// leaves out /mnt only, "/mnt(/.*)?" everything below it too.
struct FilesystemOptions {
  std::string mount_points_exclude;  // "mount-points-exclude"
  std::string fs_types_exclude;      // "fs-types-exclude"
  std::string mount_timeout;         // "mount-timeout", a duration such as "5s"
};

class FilesystemCollector : public metrics::Metric {
 public:
  FilesystemCollector(const procfs::Roots& roots, std::string rootfs,
                      DeviceFilter mount_points_exclude, DeviceFilter fs_types_exclude,
                      std::chrono::nanoseconds mount_timeout);
  FilesystemCollector(const FilesystemCollector&) = delete;
  FilesystemCollector& operator=(const FilesystemCollector&) = delete;

  void Collect(metrics::SampleSink& sink) const override;

 private:
  // The mount table of pid 1 (the host's, when the host's /proc is given),
  // or this process's own when that one cannot be opened, into out. An error
  // (no table, a malformed line) may still leave the other mounts in out.
  Status readMountTable(std::vector<procfs::MountInfo>& out) const;

  std::string pid1Table_, selfTable_;
  std::string rootfs_;  // without a trailing slash; "/" for the root itself
  DeviceFilter mountPointsExclude_, fsTypesExclude_;
  std::string mountTimeoutText_;
  mutable BoundedStatfs statfs_;
  metrics::DescPtr size_, free_, avail_, files_, filesFree_, readonly_, deviceError_;
  logging::DefaultLogger& logger_;
};

// Checks the options and builds the collector; opens nothing. rootfs is
// where the host's root is reached ("/" when empty). Errors name the
// collector and the option: `collector filesystem: mount-points-exclude:
// invalid regular expression "(": missing ): (`, `collector filesystem:
// mount-timeout: time: invalid duration "x"`, `collector filesystem:
// mount-timeout: must be positive, not "0s"`, `collector filesystem: rootfs:
// not an absolute path: "host"`.
Result<std::unique_ptr<FilesystemCollector>> NewFilesystemCollector(const procfs::Roots& roots,
                                                                    std::string rootfs,
                                                                    FilesystemOptions options);

}  // namespace korvane::collectors
