#include "procfs/vulnerabilities.h"

#include <gtest/gtest.h>

#include "procfs/sys_tree_test_util.h"

namespace korvane::procfs {
namespace {

TEST(VulnerabilityParseTest, StateAndMitigation) {
  struct Case {
    std::string content;
    std::string_view state;
    std::string mitigation;
  };
  const Case cases[] = {
      {"Not affected\n", "not affected", ""},
      {"NOT AFFECTED at all\n", "not affected", ""},
      {"Mitigation: PTI\n", "mitigation", "PTI"},
      {"Vulnerable", "vulnerable", ""},
      {"Vulnerable: Clear CPU buffers attempted, no microcode; SMT vulnerable\n", "vulnerable",
       "Clear CPU buffers attempted, no microcode; SMT vulnerable"},
      {"VULNERABLE: No microcode\n", "vulnerable", "No microcode"},
      {"Unknown: No mitigations\n", "unknown", "No mitigations"},
      {"unknown", "unknown", ""},
      {"Processor vulnerable\n", "unknown", "Processor vulnerable"},
      {"  Processor \t vulnerable \n", "unknown", "Processor \t vulnerable"},
      {"Mitigation:   usercopy/swapgs barriers\tand __user pointer sanitization\n", "mitigation",
       "usercopy/swapgs barriers and __user pointer sanitization"},
      {"", "unknown", ""},
      {"\n", "unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const Vulnerability v = ParseVulnerability("spectre_v2", c.content);
    EXPECT_EQ(v.CodeName, "spectre_v2");
    EXPECT_EQ(VulnerabilityStateText(v.State), c.state);
    EXPECT_EQ(v.Mitigation, c.mitigation);
  }
}

TEST(VulnerabilityReadTest, ReadsEveryFileOfTheDirectory) {
  auto fs = NewFS(SysFixture());
  ASSERT_TRUE(fs);
  auto got = ReadCPUVulnerabilities(*fs);
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> names;
  for (const auto& [name, v] : *got) {
    EXPECT_EQ(name, v.CodeName);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"itlb_multihit", "l1tf", "mds", "meltdown", "retbleed",
                                             "spec_rstack_overflow", "spec_store_bypass",
                                             "spectre_v1", "srbds", "tsx_async_abort"}));
  EXPECT_EQ(got->at("meltdown").State, VulnerabilityState::Mitigation);
  EXPECT_EQ(got->at("meltdown").Mitigation, "PTI");
}

TEST(VulnerabilityReadTest, MissingDirectoryAndUnreadableEntry) {
  SysTree t;
  auto fs = NewFS(t.root());
  ASSERT_TRUE(fs);
  auto empty = ReadCPUVulnerabilities(*fs);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string dir = "devices/system/cpu/vulnerabilities/";
  t.Write(dir + "meltdown", "Mitigation: PTI\n");
  t.Write(dir + ".hidden", "Vulnerable\n");
  auto two = ReadCPUVulnerabilities(*fs);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);

  t.Mkdir(dir + "subdir");
  auto bad = ReadCPUVulnerabilities(*fs);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "read " + t.root() + "/" + dir + "subdir: is a directory");
}

}  // namespace
}  // namespace korvane::procfs
