#include "base/path_buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvane {
namespace {

// The text, its length and the NUL after it must agree after every step,
// on either side of the inline room.
void ExpectPath(const PathBuf& p, const std::string& want) {
  EXPECT_EQ(p.view(), want);
  EXPECT_EQ(p.size(), want.size());
  EXPECT_EQ(std::strlen(p.c_str()), want.size()) << "the path ends in a NUL";
  const PathView v = p;
  EXPECT_EQ(v.view(), want);
  EXPECT_EQ(v.c_str(), p.c_str()) << "a view borrows, never copies";
}

TEST(PathBufTest, AppendJoinAndTruncateReuseTheDirectoryPrefix) {
  PathBuf p("/sys/devices/system/cpu");
  ExpectPath(p, "/sys/devices/system/cpu");
  const std::size_t dir = p.size();
  p.Join("cpu12").Append("/online");
  ExpectPath(p, "/sys/devices/system/cpu/cpu12/online");
  p.Truncate(dir).Join("offline");
  ExpectPath(p, "/sys/devices/system/cpu/offline");
  p.Truncate(1000);
  ExpectPath(p, "/sys/devices/system/cpu/offline");
  p.Truncate(0);
  ExpectPath(p, "");
}

TEST(PathBufTest, LongPathsSpillAndStayWhole) {
  const std::string dir = "/" + std::string(200, 'd');
  const std::string name(300, 'n');
  PathBuf p(dir);
  p.Join(name);
  ExpectPath(p, dir + "/" + name);
  p.Append("/x");
  ExpectPath(p, dir + "/" + name + "/x");
  // Back below the inline room, and past it again.
  p.Truncate(dir.size()).Join("short");
  ExpectPath(p, dir + "/short");
  p.Join(name);
  ExpectPath(p, dir + "/short/" + name);
}

TEST(PathViewTest, ViewsStringsAndLiteralsWithTheirNul) {
  const std::string s = "/proc/stat";
  const PathView from_string = s;
  EXPECT_EQ(from_string.c_str(), s.c_str());
  EXPECT_EQ(from_string.view(), "/proc/stat");
  const PathView from_literal = "/proc/meminfo";
  EXPECT_EQ(std::string_view(from_literal), "/proc/meminfo");
}

}  // namespace
}  // namespace korvane
