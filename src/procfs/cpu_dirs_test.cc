/*
 * Builds a scratch /sys tree and checks which entries ListCPUDirs keeps, their order and the paths
 * made from them, then CPUNumberText on a full path and on a bare name.
 */
#include "procfs/cpu_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::procfs {
namespace {

TEST(CPUDirsTest, ListsMatchingEntriesInByteOrder) {
  const std::string sys = ::testing::TempDir() + "cpu_dirs_sys";
  const std::string cpu = sys + "/devices/system/cpu";
  // An earlier run may have left the tree behind, and its entries would join the listing.
  std::filesystem::remove_all(sys);
  for (const char* d :
       {"cpu2", "cpu10", "cpu0", "cpu1", "cpufreq", "cpuidle", "cpu", "vulnerabilities"}) {
    std::filesystem::create_directories(cpu + "/" + d);
  }
  std::ofstream(cpu + "/online") << "0-3\n";

  const CPUDirs dirs = ListCPUDirs(UncheckedFS(sys));
  EXPECT_EQ(dirs.parent, cpu);
  EXPECT_EQ(dirs.names, (std::vector<std::string>{"cpu0", "cpu1", "cpu10", "cpu2"}));
  // Starts with other content to show that Path replaces it rather than appends to it.
  PathBuf path("left over");
  EXPECT_EQ(dirs.Path(2, path).view(), cpu + "/cpu10");
  EXPECT_EQ(ListCPUDirs(UncheckedFS(sys + "/")).names, dirs.names);
  EXPECT_TRUE(ListCPUDirs(UncheckedFS(sys + "/missing")).empty());

  EXPECT_EQ(CPUNumberText(cpu + "/cpu12"), "12");
  EXPECT_EQ(CPUNumberText("cpu0"), "0");
}

}  // namespace
}  // namespace korvane::procfs
