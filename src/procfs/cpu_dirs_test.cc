#include "procfs/cpu_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::procfs {
namespace {

TEST(CPUDirsTest, ListsMatchingEntriesInByteOrder) {
  const std::string sys = ::testing::TempDir() + "cpu_dirs_sys";
  const std::string cpu = sys + "/devices/system/cpu";
  std::filesystem::remove_all(sys);
  for (const char* d :
       {"cpu2", "cpu10", "cpu0", "cpu1", "cpufreq", "cpuidle", "cpu", "vulnerabilities"}) {
    std::filesystem::create_directories(cpu + "/" + d);
  }
  std::ofstream(cpu + "/online") << "0-3\n";

  EXPECT_EQ(
      ListCPUDirs(UncheckedFS(sys)),
      (std::vector<std::string>{cpu + "/cpu0", cpu + "/cpu1", cpu + "/cpu10", cpu + "/cpu2"}));
  EXPECT_EQ(ListCPUDirs(UncheckedFS(sys + "/")), ListCPUDirs(UncheckedFS(sys)));
  EXPECT_TRUE(ListCPUDirs(UncheckedFS(sys + "/missing")).empty());

  EXPECT_EQ(CPUNumberText(cpu + "/cpu12"), "12");
  EXPECT_EQ(CPUNumberText("cpu0"), "0");
}

}  // namespace
}  // namespace korvane::procfs
