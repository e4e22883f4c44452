#include "procfs/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::procfs {
namespace {

TEST(FSTest, OpensDirectoriesAndReportsExactErrors) {
  const std::string dir = ::testing::TempDir() + "fs_test_dir";
  const std::string file = ::testing::TempDir() + "fs_test_file";
  std::filesystem::create_directories(dir);
  std::ofstream(file) << "x";

  auto fs = NewFS(dir);
  ASSERT_TRUE(fs) << fs.error().message;
  EXPECT_EQ(fs->mount_point(), dir);
  EXPECT_EQ(fs->Path("stat"), dir + "/stat");
  EXPECT_FALSE(fs->is_real());

  auto missing = NewProcFS("/nonexistent/proc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().message,
      R"(could not read "/nonexistent/proc": stat /nonexistent/proc: no such file or directory)");

  auto not_dir = NewProcFS(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "mount point \"" + file + "\" is not a directory");

  // A fixture tree is a directory but not a proc file system.
  auto fixture = NewProcFS(dir);
  ASSERT_TRUE(fixture);
  EXPECT_FALSE(fixture->is_real());
}

// Reads the live /proc: the type check cannot be shown on a fixture tree.
TEST(FSTest, LiveProcIsRecognisedAsProcFS) {
  auto fs = NewProcFS("/proc");
  ASSERT_TRUE(fs) << fs.error().message;
  EXPECT_TRUE(fs->is_real());
  EXPECT_EQ(fs->Path("stat"), "/proc/stat");
}

}  // namespace
}  // namespace korvane::procfs
