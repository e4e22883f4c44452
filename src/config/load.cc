/*
 * Fills Config and Settings from files and checks the root paths. LoadConfig turns every outcome
 * into notices, while Unpack returns a Status and uses notices only for a file that is missing or
 * cannot be opened. Both read the whole text, decode it straight into the caller's record and then
 * hand back the reader's memory.
 */
#include "config/load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "config/yaml_file.h"

namespace korvane::config {

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as missing, while a directory or a
  // socket counts as there.
  return ::stat(path.c_str(), &st) == 0;
}

Notices LoadConfig(const std::string& path, Config& config) {
  auto data = ReadConfigFile(path);
  if (!data) {
    return {{Notice::Level::Error, "Failed to read config file: " + data.error().text()},
            {Notice::Level::Info, "Use default config"}};
  }
  Status st = DecodeConfig(*data, config, path);
  // This has to follow DecodeConfig, whose tree is gone once it returns, and it comes before the
  // check of st so that a failed decoding gives its memory back too.
  GiveBackReaderMemory(data->size());
  if (!st) {
    return {{Notice::Level::Error, "Failed to parse config file: " + st.error().text()},
            {Notice::Level::Info, "Use default config"}};
  }
  return {{Notice::Level::Info, "Loaded config file from: " + path},
          {Notice::Level::Info, "CommonConfig file loaded"}};
}

namespace {

Status ValidateRoot(std::string_view what, const std::string& path, const std::string& builtin) {
  // The built-in roots are left as they always were: a collector that cannot
  // open its source logs why and is left out.
  if (path == builtin) return {};
  const std::string lead = "invalid " + std::string(what) + " path " + Quote(path) + ": ";
  if (path.empty()) return Error(lead + "it must name a directory");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(lead + PathError("stat", path, errno).text());
  if (!S_ISDIR(st.st_mode)) return Error(lead + "not a directory");
  return {};
}

}  // namespace

Status ValidateRoots(const Config& config) {
  if (Status st = ValidateRoot("procfs", config.ProcfsPath, kDefaultConfig.ProcfsPath); !st) {
    return st;
  }
  if (Status st = ValidateRoot("sysfs", config.SysfsPath, kDefaultConfig.SysfsPath); !st) {
    return st;
  }
  return ValidateRoot("rootfs", config.RootfsPath, kDefaultConfig.RootfsPath);
}

Status Unpack(const std::string& path, Settings& settings, Notices& notices) {
  if (!FileExists(path)) {
    notices.push_back({Notice::Level::Error, path + " file not found"});
    return {};
  }
  auto fd = OpenForReading(path);
  if (!fd) {
    notices.push_back({Notice::Level::Error, "Failed to open config file: " + fd.error().text()});
    return fd.error();
  }
  auto data = ReadConfigText(*fd, path);
  ::close(*fd);
  // A read failure is only returned, not added to notices, unlike the open failure above.
  if (!data) return data.error();
  Status st = DecodeSettings(*data, settings, path);
  GiveBackReaderMemory(data->size());
  return st;
}

}  // namespace korvane::config
