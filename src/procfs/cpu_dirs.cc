#include "procfs/cpu_dirs.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace korvane::procfs {

std::vector<std::string> ListCPUDirs(std::string_view sys_mount_point) {
  std::string dir(sys_mount_point);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "devices/system/cpu";
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return {};
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name.size() >= 4 && name.substr(0, 3) == "cpu" && name[3] >= '0' && name[3] <= '9') {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = dir + "/" + n;
  return names;
}

std::string_view CPUNumberText(std::string_view cpu_dir) {
  const std::size_t slash = cpu_dir.rfind('/');
  std::string_view base = slash == std::string_view::npos ? cpu_dir : cpu_dir.substr(slash + 1);
  if (base.substr(0, 3) == "cpu") base.remove_prefix(3);
  return base;
}

}  // namespace korvane::procfs
