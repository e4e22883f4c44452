/*
 * Lists the CPU entries of /sys by name alone, without checking here that each is a directory, and
 * cuts the number text out of such a name.
 */
#include "procfs/cpu_dirs.h"

#include <algorithm>

#include "procfs/read.h"

namespace korvane::procfs {

CPUDirs ListCPUDirs(const FS& sys) {
  CPUDirs dirs{.parent = sys.Path("devices/system/cpu"), .names = {}};
  if (!ListDir(dirs.parent, dirs.names)) return {};
  std::erase_if(dirs.names, [](std::string_view name) {
    // The length test comes first so that name[3] exists when the entry is a bare "cpu".
    return !(name.size() >= 4 && name.substr(0, 3) == "cpu" && name[3] >= '0' && name[3] <= '9');
  });
  std::sort(dirs.names.begin(), dirs.names.end());
  return dirs;
}

std::string_view CPUNumberText(std::string_view cpu_dir) {
  const std::size_t slash = cpu_dir.rfind('/');
  std::string_view base = slash == std::string_view::npos ? cpu_dir : cpu_dir.substr(slash + 1);
  if (base.substr(0, 3) == "cpu") base.remove_prefix(3);
  return base;
}

}  // namespace korvane::procfs
