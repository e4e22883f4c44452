#include "procfs/cpu_dirs.h"

#include <algorithm>

#include "procfs/read.h"

namespace korvane::procfs {

std::vector<std::string> ListCPUDirs(const FS& sys) {
  const std::string dir = sys.Path("devices/system/cpu");
  std::vector<std::string> names;
  if (!ListDir(dir, names)) return {};
  std::erase_if(names, [](std::string_view name) {
    return !(name.size() >= 4 && name.substr(0, 3) == "cpu" && name[3] >= '0' && name[3] <= '9');
  });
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
