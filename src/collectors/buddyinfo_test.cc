/*
 * Runs the collector against a made-up /proc tree and compares the text of the samples it sends.
 * One test checks the values and order for a good file; the other checks that a malformed or
 * absent file yields no samples at all.
 */
#include "collectors/buddyinfo.h"

#include <gtest/gtest.h>

#include "collectors/test_util.h"

namespace korvane::collectors {
namespace {

// Labels are expected in alphabetical order, size before zone, although the collector declares
// node, zone, size.
std::string Block(std::string_view node, std::string_view zone, int size, std::string_view v) {
  return fmt::format(
      R"(node_buddyinfo_blocks{{node="{}",size="{}",zone="{}"}} {} gauge "Count of free blocks according to size.")",
      node, size, zone, v);
}

TEST(BuddyInfoCollectorTest, OneSamplePerNodeZoneAndOrder) {
  TempTree tree;
  tree.Write("proc/buddyinfo",
             "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1 "
             "     1      3 \n"
             "Node 1, zone   Normal   2062   1066    883    974    644    453    291    133     63 "
             "    16    407\n"
             "Node 1, zone  Movable      1      2      3      4      5      6      7      8      9 "
             "    10     11\n");
  auto b = NewBuddyInfoCollector(tree.roots());
  ASSERT_TRUE(b);
  const auto lines = CollectLines(*b);
  // Three rows of eleven counts each.
  ASSERT_EQ(lines.size(), 33u);
  const std::string_view dma[] = {"0", "0", "0", "0", "0", "0", "0", "0", "1", "1", "3"};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(lines[static_cast<size_t>(i)], Block("0", "DMA", i, dma[i]));
  // Samples follow the file, so row r, order n is at index 11r + n: 11 + 10 = 21 is the last count
  // of the second row, and 22 starts the third.
  EXPECT_EQ(lines[21], Block("1", "Normal", 10, "407"));
  EXPECT_EQ(lines[22], Block("1", "Movable", 0, "1"));
}

TEST(BuddyInfoCollectorTest, BadFilesSendNothing) {
  const std::string_view bad[] = {
      "",  // empty: nothing, and no error either
      "Node 0, zone DMA 1 2 3\nNode 0, zone DMA32 1 2\n",
      "Node 0, zone DMA 1 x 3\n",
      "Node 0, zone DMA 1 2 3\n\n",
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
  };
  for (std::string_view content : bad) {
    SCOPED_TRACE(content);
    TempTree tree;
    tree.Write("proc/buddyinfo", content);
    auto b = NewBuddyInfoCollector(tree.roots());
    ASSERT_TRUE(b);
    // Capture starts once the collector is built, so the check below concerns what Collect logs.
    LogCapture log;
    EXPECT_TRUE(CollectLines(*b).empty());
    EXPECT_TRUE(log.lines.empty());  // reported at debug level only
  }
  // Nothing is written to this tree, yet construction succeeds: the file is first needed at
  // Collect.
  TempTree missing;
  auto b = NewBuddyInfoCollector(missing.roots());
  ASSERT_TRUE(b);
  EXPECT_TRUE(CollectLines(*b).empty());
}

}  // namespace
}  // namespace korvane::collectors
