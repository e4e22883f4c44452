/*
 * Builds mount point handles in layers: NewProcFS calls NewFS, which ends in UncheckedFS, and each
 * outer layer adds one check of the file system. Path only joins strings.
 */
#include "procfs/fs.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "base/quote.h"
#include "base/syserror.h"
#include "procfs/read.h"

namespace korvane::procfs {

std::string FS::Path(std::string_view rel) const {
  std::string out = mount_point_;
  // A root of "/" gives "/stat", not "//stat", and an empty rel gives the mount point unchanged.
  if (!out.empty() && out.back() != '/' && !rel.empty()) out += '/';
  out += rel;
  return out;
}

Result<FS> NewFS(std::string mount_point) {
  struct stat st;
  if (::stat(mount_point.c_str(), &st) != 0) {
    // exact texts, do not reword
    return Error("could not read " + Quote(mount_point) + ": " +
                 PathError("stat", mount_point, errno).message);
  }
  if (!S_ISDIR(st.st_mode))
    return Error("mount point " + Quote(mount_point) + " is not a directory");
  return UncheckedFS(std::move(mount_point));
}

Result<FS> NewProcFS(std::string mount_point) {
  auto fs = NewFS(std::move(mount_point));
  if (!fs) return fs;
  struct statfs sfs;
  // The path comes from the handle, since the parameter was moved into NewFS.
  if (::statfs(fs->mount_point_.c_str(), &sfs) != 0) return Error(ErrnoText(errno));
  fs->real_ = static_cast<long>(sfs.f_type) == kProcSuperMagic;
  return fs;
}

FS UncheckedFS(std::string mount_point) {
  FS fs;
  fs.mount_point_ = std::move(mount_point);
  return fs;
}

}  // namespace korvane::procfs
