// A scratch /sys tree for the reader tests, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvane::procfs {

// Owns one folder on disk from construction to destruction. It cannot be copied, since two owners
// would remove the same tree. The writing methods are const because they change the disk and not
// the object.
class SysTree {
 public:
  SysTree() {
    static int counter = 0;
    // The process id keeps test processes running at once apart, the counter keeps trees within
    // one process apart.
    root_ = ::testing::TempDir() + "korvane_sys_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++);
    // An earlier process with the same id may have left a tree behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~SysTree() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SysTree(const SysTree&) = delete;
  SysTree& operator=(const SysTree&) = delete;

  // Writes a file below the root, making its directories.
  const SysTree& Write(const std::string& rel, std::string_view content) const {
    const std::filesystem::path p = root_ + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return *this;
  }
  void Mkdir(const std::string& rel) const {
    std::filesystem::create_directories(root_ + "/" + rel);
  }
  // Takes a file or a whole folder; an absent path is no error.
  void Remove(const std::string& rel) const { std::filesystem::remove_all(root_ + "/" + rel); }
  void CopyFrom(const std::string& src) const {
    std::filesystem::copy(src, root_,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

inline std::string SysFixture() { return std::string(KORVANE_SOURCE_DIR) + "/testdata/sys-host"; }

}  // namespace korvane::procfs
